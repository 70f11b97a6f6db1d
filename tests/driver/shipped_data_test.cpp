// The shipped simulated drives and their text base belong together: every element the drives
// serve has its names, every group its item in the drive's group enumeration, and every
// enumeration a text names exists.
#include "common/Paths.h"
#include "common/xmlParser.h"
#include "support/SimDriver.h"

#include <algorithm>
#include <map>
#include <pugixml.hpp>
#include <set>

TEST(ShippedData, TextBaseNamesEveryElementOfTheSimulatedDrives)
{
    const XMLNode root = LoadXmlFile(std::filesystem::path(MOVARA_BIN_DIR) / "coTextBase_5A3C9E01.xml");
    std::map<int, int> textSets;  // text number -> enumeration of its values
    int position = 0;
    const XMLNode params = root.findChild("params");
    for (XMLNode p = params.findChild("param", &position); !p.isNull(); p = params.findChild("param", &position)) {
        EXPECT_FALSE(p.attributeText("name").empty());
        EXPECT_FALSE(p.attributeText("EngText").empty());
        textSets[std::stoi(p.attributeText("textid"))] = std::stoi(p.attributeText("sets", "0"));
    }
    std::map<int, int> enumItems;
    position = 0;
    const XMLNode enums = root.findChild("enums");
    for (XMLNode e = enums.findChild("enum", &position); !e.isNull(); e = enums.findChild("enum", &position))
        enumItems[std::stoi(e.attributeText("id"))] = e.countChildrenNamed("text");
    for (int fixed : {6, 7, 56}) EXPECT_GT(enumItems[fixed], 0) << fixed;

    SimDriver drv;
    drv.Advance(1100);
    for (uint8_t node : {3, 9}) {
        SCOPED_TRACE(int(node));
        const CO_NODE_INFO info = drv.Identify(node);
        EXPECT_GT(enumItems[56], int(info.product_code & 0xFFFF));  // the device type has a name
        ASSERT_TRUE(drv.LoadFromNode(node));
        const int32_t groupsAt = drv.Find(node, 0x2534, 1);
        ASSERT_GE(groupsAt, 0);
        CO_OD_ELEM e{};
        dll_CO_get_OD_elem(node, groupsAt, &e);
        const int groups = enumItems[e.value];
        ASSERT_GT(groups, 0);
        std::set<int> seenGroups;
        for (int32_t i = 0; i < dll_CO_get_OD_size(node); ++i) {
            ASSERT_TRUE(dll_CO_get_OD_elem(node, i, &e));
            ASSERT_TRUE(textSets.count(e.text_num)) << std::hex << e.index << "." << e.subindex;
            const int sets = textSets[e.text_num];
            if (sets) {
                EXPECT_GT(enumItems[sets], 0) << sets;
            }
            const int group = e.group_minus_2 + 2;
            EXPECT_GT(group, 0);
            EXPECT_LT(group, groups);
            seenGroups.insert(group);
        }
        EXPECT_GT(seenGroups.size(), 8u);
    }
}

// Both shipped drive kinds carry a resident bootloader: the first programmer's protocol on the servo
// drive, the dual-core one on the converter. The application answers 0 for the processor code and
// its programmer protocol in 0x2701.0E, which the program's choice of programmer reads.
TEST(ShippedData, BothModelsCarryTheirBootloader)
{
    const struct {
        const char* file;
        const char* protocol;
        const char* cores;
        const char* cpu;
        uint32_t version;
    } models[] = {{"sd4.xml", "1", "", "2", 1}, {"fc7.xml", "2", "2", "0x00F9", 2}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.file);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file((std::filesystem::path(MOVARA_BIN_DIR) / "simnet" / m.file).c_str()));
        const pugi::xml_node boot = doc.child("drive").child("bootloader");
        ASSERT_TRUE(boot);
        EXPECT_STREQ(boot.attribute("protocol").value(), m.protocol);
        EXPECT_STREQ(boot.attribute("cores").value(), m.cores);
        EXPECT_STREQ(boot.attribute("cpu").value(), m.cpu);
        EXPECT_TRUE(boot.child("flash"));
    }
    SimDriver drv;
    drv.Advance(1100);
    for (uint8_t node : {3, 9}) {
        SCOPED_TRACE(int(node));
        EXPECT_EQ(drv.Sim("node " + std::to_string(node) + " boot mode"), "application");
        ASSERT_TRUE(drv.LoadFromNode(node));
        EXPECT_EQ(drv.Exchange(node, drv.Find(node, 0x2701, 0x0C), CO_OPERATION_READ).value, 0);
        EXPECT_EQ(drv.Exchange(node, drv.Find(node, 0x2701, 0x0E), CO_OPERATION_READ).value, node == 3 ? 1 : 2);
    }
}

// The adapter parameters shipped for the simulated network name its bit rate, so the adapter
// dialog shows it; an index of another rate would leave the network silent.
TEST(ShippedData, AdapterParametersNameTheSimulatedNetworksBitRate)
{
    pugi::xml_document network, params;
    ASSERT_TRUE(network.load_file((std::filesystem::path(MOVARA_BIN_DIR) / "simnet" / "network.xml").c_str()));
    ASSERT_TRUE(params.load_file((std::filesystem::path(MOVARA_BIN_DIR) / "settings" / "coDrvParams.xml").c_str()));
    const unsigned kbit = network.child("network").attribute("baudrate").as_uint();
    const unsigned rates[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
    const auto* at = std::find(std::begin(rates), std::end(rates), kbit);
    ASSERT_NE(at, std::end(rates)) << kbit;
    const pugi::xml_node simulated = params.child("root").find_child_by_attribute("device", "DeviceNum", "1");
    ASSERT_TRUE(simulated);
    for (const char* set : {"default_settings", "current_settings"})
        EXPECT_EQ(simulated.child(set).child("baudrate").attribute("value").as_int(), at - std::begin(rates) + 1) << set;
}
