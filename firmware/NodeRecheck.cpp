/*
 * Each function puts a node back into an identification state and then has the driver load the
 * node's information again, so the state is in place before the driver starts.
 */
#include "firmware/NodeRecheck.h"

#include "canopen/DeviceList.h"
#include "canopen/DriverBinding.h"
#include "canopen/HashCheck.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"

void RecheckNodeAfterProgramming(uint8_t node)
{
    if (node < 1 || node >= kNodeCount) return;
    StartDictionaryChecks(node);
    // Without a list entry for the node, ExpectedIdentity keeps what it held; with several, the
    // first one counts.
    for (const TDeviceEntry& e : DeviceList) {
        if (e.node != node) continue;
        ExpectedIdentity.productCode = e.productCode;
        ExpectedIdentity.revision = e.revision;
        break;
    }
    NodeInfoState[node] = NODE_INFO_RECHECK;
    if (dll_CO_init_load_node_info) dll_CO_init_load_node_info(node);
    CO_OD[node].identityChanged = 0;
}

void IdentifyNodeAgain(uint8_t node)
{
    if (node < 1 || node >= kNodeCount) return;
    const int8_t state = NodeInfoState[node];
    if (state != NODE_INFO_IDENTIFIED && state != NODE_INFO_FAILED) return;
    NodeInfoState[node] = NODE_INFO_REIDENTIFY;
    if (dll_CO_init_load_node_info) dll_CO_init_load_node_info(node);
}
