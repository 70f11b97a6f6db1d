/*
 * Walks the simulated network from start-up to a loaded node 3; the printed figures are for
 * reading only, not checked.
 */
#include "support/SimDriver.h"

TEST(Smoke, OpenFindIdentifyLoad)
{
    SimDriver drv;
    drv.Advance(1500);
    EXPECT_TRUE(drv.Present(3));
    EXPECT_TRUE(drv.Present(5));
    EXPECT_TRUE(drv.Present(9));
    // Guards against a Present that answers true for every node.
    EXPECT_FALSE(drv.Present(4));
    CO_NODE_INFO info = drv.Identify(3);
    EXPECT_EQ(info.status, 8u);
    printf("product %08X revision %08X key %08X\n", info.product_code, info.revision, info.manufacturer_key);
    ASSERT_TRUE(drv.LoadFromNode(3));
    printf("size %d\n", dll_CO_get_OD_size(3));
    CO_DRV_STATISTIC s{};
    dll_CO_get_drv_statistic(&s);
    printf("timer %d rx %d tx %d load %d\n", s.timer_1ms, s.rx, s.tx, s.load);
}
