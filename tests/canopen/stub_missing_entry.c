/* Every entry point of the driver library but _CO_TCPTransferGetMsg; each one refuses. */
#include "CAN_OPEN_DLL.h"

/* The functions discard their arguments and return a constant, so nothing is written through any
   pointer and the caller's structures keep whatever they held before. No state is shared and no
   order of calls matters: initialising, closing or asking for a status gives the same answer
   however often it is done. A caller can therefore rely on the return value alone, as no output
   field is ever filled in to tell it more. */
uint8_t _CO_drv_get_available_devices(CO_DEVICE_LIST* list) { (void)list; return 0; }
uint8_t _CO_drv_init(const CO_DRV_PARAMS* params, const CO_LOGGER* logger) { (void)params; (void)logger; return 0; }
uint8_t _CO_get_drv_status(co_drv_status* status) { (void)status; return 0; }
uint8_t _CO_drv_close(void) { return 0; }
uint8_t _CO_get_drv_statistic(CO_DRV_STATISTIC* s) { (void)s; return 0; }
uint8_t _CO_get_nodes_presence(CO_NODES_PRESENCE* p) { (void)p; return 0; }
uint8_t _CO_init_load_node_info(uint8_t node) { (void)node; return 0; }
uint8_t _CO_get_node_info(uint8_t node, CO_NODE_INFO* info) { (void)node; (void)info; return 0; }
uint8_t _CO_init_LOFH(uint8_t node) { (void)node; return 0; }
uint8_t _CO_get_LOFH_status(uint8_t node, hd_status* s) { (void)node; (void)s; return 0; }
uint8_t _CO_init_LOFN(uint8_t node, uint8_t use_block) { (void)node; (void)use_block; return 0; }
uint8_t _CO_get_LOFN_status(uint8_t node, CO_LOFN_STATE* s, CO_LOFN_MESSAGE* m) { (void)node; (void)s; (void)m; return 0; }
/* The result is a signed 32-bit number here, not the byte that most of these functions return, so
   0 reads as no progress. */
int32_t _CO_get_OD_DownloadProgress(uint8_t node) { (void)node; return 0; }
uint8_t _CO_init_SOTH(uint8_t node) { (void)node; return 0; }
uint8_t _CO_get_SOTH_status(uint8_t node, hd_status* s) { (void)node; (void)s; return 0; }
/* The one function here that does not return 0: the signed result lets -1 stand apart from a
   dictionary with zero elements. */
int32_t _CO_get_OD_size(uint8_t node) { (void)node; return -1; }
uint8_t _CO_get_OD_elem(uint8_t node, int32_t abs_index, CO_OD_ELEM* e) { (void)node; (void)abs_index; (void)e; return 0; }
uint8_t _CO_SDO_request(const CO_REQUEST* r) { (void)r; return 0; }
uint8_t _CO_init_expositor_command(uint8_t c, uint8_t node, uint8_t force) { (void)c; (void)node; (void)force; return 0; }
uint8_t _CO_expositor_command_status(CO_EXPOSITOR_STATUS* s) { (void)s; return 0; }
uint8_t _CO_BufTransferTransmit(const uint16_t* w, uint16_t count, uint8_t node) { (void)w; (void)count; (void)node; return 0; }
uint8_t _CO_BufTransferInitReceive(uint8_t node) { (void)node; return 0; }
uint8_t _CO_BufTransferGetStatus(CO_BUF_TRANSFER_STATUS* s) { (void)s; return 0; }
uint8_t _CO_BufTransferGetRxData(uint16_t* w, uint16_t* length) { (void)w; (void)length; return 0; }
uint8_t _CO_write_msg(const CO_CAN_MSG* m) { (void)m; return 0; }
uint8_t _CO_TCPTransferEnable(void) { return 0; }
uint8_t _CO_TCPTransferDisable(void) { return 0; }
