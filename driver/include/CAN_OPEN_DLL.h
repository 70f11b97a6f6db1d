/* The CANopen driver library: the one interface between the program and the network.
 *
 * Every operation is a start call that returns at once, followed by status polls; the library never
 * calls back into the program except through the logging callback given to _CO_drv_init. Every
 * entry point may be called from any thread at any time; calls before _CO_drv_init or after
 * _CO_drv_close fail cleanly (result 0, records zeroed). Unless a line says otherwise, results are
 * one byte, non-zero for success or acceptance.
 *
 * Records are fixed-layout little-endian binary records owned by the caller; their offsets and sizes
 * are checked at compile time below. Texts inside records are UTF-8, zero-terminated. Bytes named
 * "reserved" are written as zero by the library and ignored when read by it.
 */
#ifndef CAN_OPEN_DLL_H
#define CAN_OPEN_DLL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define CO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(CO_BUILDING_LIBRARY)
#define CO_API __attribute__((visibility("default")))
#else
#define CO_API
#endif

/* ---------------------------------------------------------------------------------------------- */
/* Records                                                                                         */
/* ---------------------------------------------------------------------------------------------- */

/* One SDO read or write of an element of a node's dictionary. Every byte is defined: reserved
 * bytes are zero. */
typedef struct CO_REQUEST {
    uint8_t node;         /* 1..127 */
    uint8_t reserved1[3];
    int32_t abs_index;    /* position of the element in the node's dictionary */
    uint32_t value;       /* raw value to write; 0 for a read */
    uint8_t operation;    /* CO_OPERATION_READ or CO_OPERATION_WRITE */
    uint8_t flags;        /* CO_REQUEST_*; 0 for a plain request (an extension: a library without
                             it takes the byte for a reserved one and ignores it) */
    uint8_t reserved2[2];
} CO_REQUEST;
enum { CO_OPERATION_READ = 1, CO_OPERATION_WRITE = 2 };
/* The request holds for the node's present life only (a write whose value the caller built on what
 * the node held): once the library has seen the node restart after it took the request (by either
 * sign that _CO_get_node_restart_counts counts), the request is not sent again and ends with
 * CO_UPDATING_RESTARTED. */
enum { CO_REQUEST_THIS_LIFE = 0x01 };

/* The library's copy of one dictionary element. */
typedef struct CO_OD_ELEM {
    uint32_t index;
    uint32_t subindex;
    uint16_t type;          /* type word: access class, kind and kind bits */
    uint8_t reserved1[2];
    uint16_t text_num;      /* text number into the node's text base */
    uint8_t reserved2[2];
    int32_t default_value;
    int32_t min_value;
    int32_t max_value;
    int16_t scale_base;
    uint8_t reserved3[2];
    uint16_t scale_format;
    uint8_t reserved4[2];
    int32_t value;          /* raw value as the node last answered it, zero-extended from its width */
    int32_t updating;       /* CO_UPDATING_* */
    uint8_t reserved5[20];
    int8_t group_minus_2;   /* group number minus 2 */
    uint8_t reserved6[3];
} CO_OD_ELEM;
enum {
    CO_UPDATING_DONE = 0,    /* last exchange complete; a read also refreshed value */
    CO_UPDATING_QUEUED = 1,  /* waiting in the request FIFO */
    CO_UPDATING_RUNNING = 2, /* on the wire */
    CO_UPDATING_ERROR = 3,   /* the node aborted the transfer */
    CO_UPDATING_TIMEOUT = 4, /* no answer after every attempt */
    CO_UPDATING_RESTARTED = 5 /* a CO_REQUEST_THIS_LIFE request the node's restart ended unanswered */
};

/* Channel state inside the driver status. */
typedef struct CO_CHANNEL_STATUS {
    uint8_t open;           /* 1 while the adapter channel is open */
    uint8_t reserved1[11];
    int32_t error;          /* 0 while the channel has no error; CO_CAN_ERROR_* */
    uint8_t reserved2[300];
} CO_CHANNEL_STATUS;
enum {
    CO_CAN_ERROR_OPEN_FAILED = 1, /* the adapter could not be opened */
    CO_CAN_ERROR_BUS = 2,         /* bus errors: no frame gets through (wrong baud rate, no bus,
                                     bus-off) */
    CO_CAN_ERROR_LOST = 3         /* the adapter went away while open (unplugged, interface down,
                                     server gone); only a new _CO_drv_init brings it back */
};

typedef struct CO_LAYER_STATUS {
    uint8_t open;           /* 1 while the CANopen layer runs */
    uint8_t reserved[603];
} CO_LAYER_STATUS;

typedef struct co_drv_status {
    uint8_t opening;        /* non-zero while the driver is still opening */
    uint8_t closing;        /* 1 while a close is in progress */
    uint8_t reserved1[6];
    CO_CHANNEL_STATUS CAN;
    CO_LAYER_STATUS CAN_OPEN;
} co_drv_status;

typedef struct CO_DRV_STATISTIC {
    int32_t timer_1ms;        /* milliseconds since the driver opened; moves while it runs */
    int32_t rx;               /* frames received */
    int32_t rx_sdo;           /* SDO frames received */
    int32_t tx;               /* frames sent */
    int32_t lost_in_network;  /* frames dropped (receive FIFO overflow, send buffer time-out) and
                                 SDO time-outs */
    int32_t load;             /* bus load over the last second, percent */
    int32_t max_load;         /* highest load since the driver opened, percent */
    int32_t sdo_per_second;   /* SDO transfers completed in the last whole second */
    int32_t x;                /* requests waiting in the request FIFO */
    int32_t y;                /* SDO transfers on the wire */
    int32_t z;                /* highest fill of the receive FIFO since the driver opened */
    uint32_t alarm_mask[4];   /* nodes with an active emergency, same layout as the presence */
    uint8_t reserved1[8];
    float lost_sdo;           /* percent of SDO transfers since opening that ended in a time-out */
    uint8_t reserved2[4];
} CO_DRV_STATISTIC;

/* Node presence: bit j of word k is node 32*k + j; 1 = present (heartbeat within the consumer
 * heartbeat time). */
typedef struct CO_NODES_PRESENCE {
    uint32_t word[4];
} CO_NODES_PRESENCE;

typedef struct CO_NODE_INFO {
    uint8_t reserved[4];
    uint32_t status;          /* CO_NODE_INFO_* */
    uint32_t product_code;    /* object 0x1018.02 */
    uint32_t revision;        /* object 0x1018.03 */
    uint32_t manufacturer_key;/* object 0x2600.01; 0 when the node has none */
} CO_NODE_INFO;
enum { CO_NODE_INFO_IDENTIFIED = 8, CO_NODE_INFO_FAILED = 16 };

/* Status of a load from, or a save to, the dictionary disk cache. */
typedef struct hd_status {
    uint8_t state;            /* HD_* */
    uint8_t reserved1[3];
    int32_t progress;         /* percent */
    char message[300];        /* error text */
    uint8_t pending;          /* 0 once the state is final */
    uint8_t reserved2[3];
} hd_status;
enum { HD_RUNNING = 1, HD_ERROR = 3, HD_DONE = 4 };
/* Start of the message of a load from the cache that found no cached dictionary for the node (a
 * normal case: the node's dictionary was never saved). */
#define HD_NO_CACHED_DICTIONARY "no cached dictionary"

/* Status of a dictionary load from the node. */
typedef struct CO_LOFN_STATE {
    uint8_t finished;         /* 1 once the load has ended (successfully or not) */
    uint8_t running;          /* non-zero while it runs */
} CO_LOFN_STATE;
typedef struct CO_LOFN_MESSAGE {
    uint8_t reserved[2];
    char text[302];           /* error text; empty when there is no error */
} CO_LOFN_MESSAGE;

typedef struct CO_DEVICE_ENTRY {
    uint8_t id;               /* adapter identifier, fixed per kind; CO_ADAPTER_* */
    char name[300];
} CO_DEVICE_ENTRY;
typedef struct CO_DEVICE_LIST {
    uint8_t count;            /* at most 10 */
    CO_DEVICE_ENTRY entry[10];
} CO_DEVICE_LIST;
/* Fixed ids per adapter kind. Ids 2 and up are CAN interfaces reached through the plugins of Qt
 * SerialBus; CO_DRV_PARAMS.ChComNum chooses the interface of the kind (0 the first listed). */
enum {
    CO_ADAPTER_SIMULATED = 1,
    CO_ADAPTER_SOCKETCAN = 2,
    CO_ADAPTER_PEAKCAN = 3,
    CO_ADAPTER_VIRTUALCAN = 4,
    CO_ADAPTER_TINYCAN = 5,
    CO_ADAPTER_PASSTHRUCAN = 6,
    CO_ADAPTER_SYSTECCAN = 7,
    CO_ADAPTER_VECTORCAN = 8
};

/* Driver parameters, kept per adapter by the program. */
typedef struct CO_DRV_PARAMS {
    uint8_t device;                   /* adapter id */
    uint8_t reserved[3];
    int32_t baudrate;                 /* 1..9: 10, 20, 50, 100, 125, 250, 500, 800, 1000 kBit/s;
                                         0: the adapter's own rate */
    int32_t can_fifo_size;            /* receive FIFO of the low level, frames */
    int32_t node_info_repeat_limit;   /* attempts per object when identifying a node */
    int32_t request_fifo_size;        /* SDO requests the FIFO accepts */
    int32_t request_buffer_size;      /* SDO transfers on the wire at once, all nodes together */
    int32_t msg_repeat_limit;         /* attempts per SDO transfer that times out */
    int32_t com_r_count_max;          /* failed reads of the command interpreter tolerated */
    int32_t buf_time_out;             /* ms a frame may wait for the bus before it is dropped */
    int32_t SDO_time_out;             /* ms to wait for each answer of an SDO transfer */
    int32_t consumer_heartbeat_time;  /* ms without heartbeat after which a node is absent */
    int32_t EXPOS_time_out;           /* ms a non-volatile-memory command may take */
    int32_t ChComNum;                 /* channel number of the adapter */
    int32_t zero_traffic_time;        /* ms of the window kept free while the bus is overloaded */
    int32_t zero_traffic_period;      /* ms between such windows */
    int32_t Frame29ID;                /* 1: 29-bit identifiers */
    int32_t CANLogEnable;             /* 1: every frame is logged into the folder "can_logs" */
    int32_t CANLogAutoDelete;         /* 1: logs other than today's are deleted at opening */
} CO_DRV_PARAMS;

/* Status of a non-volatile-memory command; the caller sets node before the query. */
typedef struct CO_EXPOSITOR_STATUS {
    uint8_t node;
    uint8_t status;           /* CO_EXPOS_* or the command's done value */
    uint8_t progress;         /* percent */
    char error_text[301];     /* meaningful with CO_EXPOS_ERROR; Russian, for the program's
                                 dictionary */
} CO_EXPOSITOR_STATUS;
enum {
    CO_EXPOS_COMMAND_SAVE = 1,     /* done value 2 */
    CO_EXPOS_COMMAND_LOAD = 2,     /* done value 3 */
    CO_EXPOS_COMMAND_DEFAULT = 3,  /* done value 4 */
    CO_EXPOS_RUNNING = 1,
    CO_EXPOS_ERROR = 5,
    CO_EXPOS_BUSY = 6
};

/* One CAN frame as raw frames and the TCP transfer queue carry it. */
typedef struct CO_CAN_MSG {
    uint32_t id;
    uint8_t data[8];
    uint8_t length;
    uint8_t format;           /* 1: extended 29-bit identifier */
    uint8_t reserved[2];
    uint32_t time_stamp;      /* the driver's 1-ms counter when the frame was on the bus; 0 when
                                 sending */
} CO_CAN_MSG;

/* Status of the buffer transfers (blocks of up to 256 16-bit words through the node's transfer
 * buffer object). */
typedef struct CO_BUF_TRANSFER_STATUS {
    uint32_t node;            /* node of the last receive armed */
    uint32_t transmit;        /* CO_BUF_* of the last transmit */
    uint32_t receive;         /* CO_BUF_* of the last receive */
} CO_BUF_TRANSFER_STATUS;
enum {
    CO_BUF_COMPLETE = 0,
    CO_BUF_FAILED = 1,
    CO_BUF_RUNNING = 3,
    CO_BUF_NOT_TAKEN = 5      /* nothing was armed, or the node had no block to give */
};

/* The program's debug log: called from the library's threads with English lines (no line end);
 * level 1 critical ... 5 debug. The callback must be callable from any thread until _CO_drv_close
 * has returned, and must not call the library. */
typedef struct CO_LOGGER {
    void (*log_line)(void* context, int32_t level, const char* text);
    void* context;
} CO_LOGGER;

/* ---------------------------------------------------------------------------------------------- */
/* Entry points                                                                                    */
/* ---------------------------------------------------------------------------------------------- */

/* Adapters the library can open, the simulated network first. Works before _CO_drv_init. */
CO_API uint8_t _CO_drv_get_available_devices(CO_DEVICE_LIST* list);

/* Starts opening the adapter named in params->device; follow with _CO_get_drv_status. The logger
 * (may be null) is copied. Refused while the driver is open. */
CO_API uint8_t _CO_drv_init(const CO_DRV_PARAMS* params, const CO_LOGGER* logger);
CO_API uint8_t _CO_get_drv_status(co_drv_status* status);
/* Stops the driver; returns once it has stopped. Element copies and dictionaries are dropped. */
CO_API uint8_t _CO_drv_close(void);
CO_API uint8_t _CO_get_drv_statistic(CO_DRV_STATISTIC* statistic);

CO_API uint8_t _CO_get_nodes_presence(CO_NODES_PRESENCE* presence);
/* Starts identifying the node: 0x1018.02, 0x1018.03 and 0x2600.01. */
CO_API uint8_t _CO_init_load_node_info(uint8_t node);
/* True once the identification started last has ended; status tells how. One the node left
 * unanswered is started again by the library while the node is present, until it answers (false
 * while it runs). */
CO_API uint8_t _CO_get_node_info(uint8_t node, CO_NODE_INFO* info);

/* Loads the node's dictionary from the disk cache, keyed by the node's identity: the one confirmed
 * since the node's last restart or return, else the load ends in HD_ERROR. */
CO_API uint8_t _CO_init_LOFH(uint8_t node);
CO_API uint8_t _CO_get_LOFH_status(uint8_t node, hd_status* status);
/* Loads the node's dictionary from the node. use_block 1: SDO block upload (segmented when the
 * node refuses block transfer); 0: segmented upload. */
CO_API uint8_t _CO_init_LOFN(uint8_t node, uint8_t use_block);
CO_API uint8_t _CO_get_LOFN_status(uint8_t node, CO_LOFN_STATE* state, CO_LOFN_MESSAGE* message);
/* Progress of the last load from the node, 0..50 (half a percent). */
CO_API int32_t _CO_get_OD_DownloadProgress(uint8_t node);
/* Saves the node's dictionary, values included, to the disk cache; HD_ERROR, and nothing written,
 * without an identity confirmed since the node's last restart or return, or for a dictionary not
 * read whole since then. */
CO_API uint8_t _CO_init_SOTH(uint8_t node);
CO_API uint8_t _CO_get_SOTH_status(uint8_t node, hd_status* status);
/* Element count of the node's dictionary, -1 when the library holds none. */
CO_API int32_t _CO_get_OD_size(uint8_t node);

CO_API uint8_t _CO_get_OD_elem(uint8_t node, int32_t abs_index, CO_OD_ELEM* elem);
/* Queues one SDO read or write; 0 while the request FIFO is full or the request is invalid. The
 * element's updating becomes CO_UPDATING_QUEUED before the call returns. */
CO_API uint8_t _CO_SDO_request(const CO_REQUEST* request);

/* Starts a non-volatile-memory command (CO_EXPOS_COMMAND_*); force 1 overrides a busy
 * interpreter. */
CO_API uint8_t _CO_init_expositor_command(uint8_t command, uint8_t node, uint8_t force);
CO_API uint8_t _CO_expositor_command_status(CO_EXPOSITOR_STATUS* status);

/* Sends count (1..256) words to the node's transfer buffer object. */
CO_API uint8_t _CO_BufTransferTransmit(const uint16_t* words, uint16_t count, uint8_t node);
/* Fetches one block from the node's transfer buffer object. */
CO_API uint8_t _CO_BufTransferInitReceive(uint8_t node);
CO_API uint8_t _CO_BufTransferGetStatus(CO_BUF_TRANSFER_STATUS* status);
/* Copies the block received last (up to 256 words) and its length in words. */
CO_API uint8_t _CO_BufTransferGetRxData(uint16_t* words, uint16_t* length);

/* Sends one raw frame. */
CO_API uint8_t _CO_write_msg(const CO_CAN_MSG* msg);
/* While enabled, every frame on the bus (received and sent) is copied into a bounded queue
 * (CO_TCP_QUEUE_SIZE; the oldest frame is dropped when it is full). */
CO_API uint8_t _CO_TCPTransferEnable(void);
CO_API uint8_t _CO_TCPTransferDisable(void);
/* Moves the oldest queued frame into msg; 0 when the queue is empty. */
CO_API uint8_t _CO_TCPTransferGetMsg(CO_CAN_MSG* msg);
enum { CO_TCP_QUEUE_SIZE = 8192 };

/* The names of the entry points above, in order, for binding by name. */
#define CO_DRIVER_ENTRY_POINTS(X)                                                                  \
    X(_CO_drv_get_available_devices)                                                               \
    X(_CO_drv_init)                                                                                \
    X(_CO_get_drv_status)                                                                          \
    X(_CO_drv_close)                                                                               \
    X(_CO_get_drv_statistic)                                                                       \
    X(_CO_get_nodes_presence)                                                                      \
    X(_CO_init_load_node_info)                                                                     \
    X(_CO_get_node_info)                                                                           \
    X(_CO_init_LOFH)                                                                               \
    X(_CO_get_LOFH_status)                                                                         \
    X(_CO_init_LOFN)                                                                               \
    X(_CO_get_LOFN_status)                                                                         \
    X(_CO_get_OD_DownloadProgress)                                                                 \
    X(_CO_init_SOTH)                                                                               \
    X(_CO_get_SOTH_status)                                                                         \
    X(_CO_get_OD_size)                                                                             \
    X(_CO_get_OD_elem)                                                                             \
    X(_CO_SDO_request)                                                                             \
    X(_CO_init_expositor_command)                                                                  \
    X(_CO_expositor_command_status)                                                                \
    X(_CO_BufTransferTransmit)                                                                     \
    X(_CO_BufTransferInitReceive)                                                                  \
    X(_CO_BufTransferGetStatus)                                                                    \
    X(_CO_BufTransferGetRxData)                                                                    \
    X(_CO_write_msg)                                                                               \
    X(_CO_TCPTransferEnable)                                                                       \
    X(_CO_TCPTransferDisable)                                                                      \
    X(_CO_TCPTransferGetMsg)

/* ---------------------------------------------------------------------------------------------- */
/* Extensions of this library (not among the entry points above: a program binds them when present */
/* and works without them)                                                                          */
/* ---------------------------------------------------------------------------------------------- */

/* Restarts of the node the driver has seen since it opened: every boot-up message, and every fall of
 * its heartbeat from operational (5) to pre-operational (0x7F) since the driver last started it,
 * which is how a restart whose boot-up message was lost shows (or a drive's error behaviour, or
 * another master). A caller that keeps the count and finds it changed knows that the node may have
 * restarted meanwhile. 0 for a node never heard. */
CO_API uint8_t _CO_get_node_boot_count(uint8_t node, uint32_t* count);

/* The same restarts by their sign: boot-up messages, and falls to pre-operational that only the
 * heartbeat showed; together they make the count above. Both are read at one moment. */
CO_API uint8_t _CO_get_node_restart_counts(uint8_t node, uint32_t* boot_ups, uint32_t* heartbeat_falls);

/* What the driver has heard of the node's life, read at one moment: its restarts by sign (as above),
 * its heartbeats, and the driver's clock. An operation that had its last answer from the node takes
 * the heartbeat count then: a later heartbeat with no new restart shows that the answer came from
 * the life the node still lives (a restart whose boot-up was lost shows only in the next heartbeat,
 * which may come a whole heartbeat period after the node answers again). */
typedef struct CO_NODE_LIFE {
    uint32_t boot_ups;
    uint32_t heartbeat_falls;
    uint32_t heartbeats;          /* heartbeat messages (not boot-ups) received since the driver opened */
    uint32_t heartbeat_period_ms; /* time between its last two heartbeats; 0 until two have come since
                                     its last boot-up or return */
    uint32_t time_ms;             /* the driver's 1-ms clock at this reading (CO_DRV_STATISTIC.timer_1ms) */
    uint32_t flags;               /* CO_NODE_LIFE_* */
} CO_NODE_LIFE;
enum {
    /* Its heartbeat has shown operational since the driver last started it: a fall would show. */
    CO_NODE_LIFE_OPERATIONAL = 0x01,
    /* Its heartbeat fell again soon after each of several starts: the driver no longer starts it
     * after a fall, and it stays pre-operational until its next boot-up. */
    CO_NODE_LIFE_LEFT_PREOPERATIONAL = 0x02
};
CO_API uint8_t _CO_get_node_life(uint8_t node, CO_NODE_LIFE* life);

#define CO_DRIVER_EXTENSIONS(X) X(_CO_get_node_boot_count) X(_CO_get_node_restart_counts) X(_CO_get_node_life)

/* ---------------------------------------------------------------------------------------------- */
/* Simulated network control (tests and diagnostics; not one of the entry points above)            */
/* ---------------------------------------------------------------------------------------------- */

/* Runs one text command on the simulated network (see driver/README.md for the commands: virtual
 * time, fault injection, direct access to the drives' objects). Returns 0 on success, -1 on an
 * error; the reply (or the error text) goes into reply when it is not null. */
CO_API int32_t _CO_sim_command(const char* command, char* reply, uint32_t reply_size);

/* ---------------------------------------------------------------------------------------------- */
/* Layout checks                                                                                   */
/* ---------------------------------------------------------------------------------------------- */

CO_STATIC_ASSERT(sizeof(CO_REQUEST) == 16, "CO_REQUEST size");
CO_STATIC_ASSERT(sizeof(CO_NODE_LIFE) == 24, "CO_NODE_LIFE size");
CO_STATIC_ASSERT(offsetof(CO_REQUEST, abs_index) == 4, "CO_REQUEST.abs_index");
CO_STATIC_ASSERT(offsetof(CO_REQUEST, value) == 8, "CO_REQUEST.value");
CO_STATIC_ASSERT(offsetof(CO_REQUEST, operation) == 12, "CO_REQUEST.operation");
CO_STATIC_ASSERT(offsetof(CO_REQUEST, flags) == 13, "CO_REQUEST.flags");

CO_STATIC_ASSERT(sizeof(CO_OD_ELEM) == 68, "CO_OD_ELEM size");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, subindex) == 4, "CO_OD_ELEM.subindex");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, type) == 8, "CO_OD_ELEM.type");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, text_num) == 12, "CO_OD_ELEM.text_num");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, default_value) == 16, "CO_OD_ELEM.default_value");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, min_value) == 20, "CO_OD_ELEM.min_value");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, max_value) == 24, "CO_OD_ELEM.max_value");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, scale_base) == 28, "CO_OD_ELEM.scale_base");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, scale_format) == 32, "CO_OD_ELEM.scale_format");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, value) == 36, "CO_OD_ELEM.value");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, updating) == 40, "CO_OD_ELEM.updating");
CO_STATIC_ASSERT(offsetof(CO_OD_ELEM, group_minus_2) == 64, "CO_OD_ELEM.group_minus_2");

CO_STATIC_ASSERT(sizeof(co_drv_status) == 928, "co_drv_status size");
CO_STATIC_ASSERT(offsetof(co_drv_status, closing) == 1, "co_drv_status.closing");
CO_STATIC_ASSERT(offsetof(co_drv_status, CAN) + offsetof(CO_CHANNEL_STATUS, open) == 8,
                 "co_drv_status.CAN.open");
CO_STATIC_ASSERT(offsetof(co_drv_status, CAN) + offsetof(CO_CHANNEL_STATUS, error) == 20,
                 "co_drv_status.CAN.error");
CO_STATIC_ASSERT(offsetof(co_drv_status, CAN_OPEN) + offsetof(CO_LAYER_STATUS, open) == 324,
                 "co_drv_status.CAN_OPEN.open");

CO_STATIC_ASSERT(sizeof(CO_DRV_STATISTIC) == 76, "CO_DRV_STATISTIC size");
CO_STATIC_ASSERT(offsetof(CO_DRV_STATISTIC, z) == 40, "CO_DRV_STATISTIC.z");
CO_STATIC_ASSERT(offsetof(CO_DRV_STATISTIC, alarm_mask) == 44, "CO_DRV_STATISTIC.alarm_mask");
CO_STATIC_ASSERT(offsetof(CO_DRV_STATISTIC, lost_sdo) == 68, "CO_DRV_STATISTIC.lost_sdo");

CO_STATIC_ASSERT(sizeof(CO_NODES_PRESENCE) == 16, "CO_NODES_PRESENCE size");

CO_STATIC_ASSERT(sizeof(CO_NODE_INFO) == 20, "CO_NODE_INFO size");
CO_STATIC_ASSERT(offsetof(CO_NODE_INFO, status) == 4, "CO_NODE_INFO.status");
CO_STATIC_ASSERT(offsetof(CO_NODE_INFO, product_code) == 8, "CO_NODE_INFO.product_code");
CO_STATIC_ASSERT(offsetof(CO_NODE_INFO, revision) == 12, "CO_NODE_INFO.revision");
CO_STATIC_ASSERT(offsetof(CO_NODE_INFO, manufacturer_key) == 16, "CO_NODE_INFO.manufacturer_key");

CO_STATIC_ASSERT(sizeof(hd_status) == 312, "hd_status size");
CO_STATIC_ASSERT(offsetof(hd_status, progress) == 4, "hd_status.progress");
CO_STATIC_ASSERT(offsetof(hd_status, message) == 8, "hd_status.message");
CO_STATIC_ASSERT(offsetof(hd_status, pending) == 308, "hd_status.pending");

CO_STATIC_ASSERT(sizeof(CO_LOFN_STATE) == 2, "CO_LOFN_STATE size");
CO_STATIC_ASSERT(sizeof(CO_LOFN_MESSAGE) == 304, "CO_LOFN_MESSAGE size");
CO_STATIC_ASSERT(offsetof(CO_LOFN_MESSAGE, text) == 2, "CO_LOFN_MESSAGE.text");

CO_STATIC_ASSERT(sizeof(CO_DEVICE_ENTRY) == 301, "CO_DEVICE_ENTRY size");
CO_STATIC_ASSERT(sizeof(CO_DEVICE_LIST) == 3011, "CO_DEVICE_LIST size");
CO_STATIC_ASSERT(offsetof(CO_DEVICE_LIST, entry) == 1, "CO_DEVICE_LIST.entry");

CO_STATIC_ASSERT(sizeof(CO_DRV_PARAMS) == 72, "CO_DRV_PARAMS size");
CO_STATIC_ASSERT(offsetof(CO_DRV_PARAMS, baudrate) == 4, "CO_DRV_PARAMS.baudrate");
CO_STATIC_ASSERT(offsetof(CO_DRV_PARAMS, SDO_time_out) == 36, "CO_DRV_PARAMS.SDO_time_out");
CO_STATIC_ASSERT(offsetof(CO_DRV_PARAMS, ChComNum) == 48, "CO_DRV_PARAMS.ChComNum");
CO_STATIC_ASSERT(offsetof(CO_DRV_PARAMS, CANLogAutoDelete) == 68, "CO_DRV_PARAMS.CANLogAutoDelete");

CO_STATIC_ASSERT(sizeof(CO_EXPOSITOR_STATUS) == 304, "CO_EXPOSITOR_STATUS size");
CO_STATIC_ASSERT(offsetof(CO_EXPOSITOR_STATUS, error_text) == 3, "CO_EXPOSITOR_STATUS.error_text");

CO_STATIC_ASSERT(sizeof(CO_CAN_MSG) == 20, "CO_CAN_MSG size");
CO_STATIC_ASSERT(offsetof(CO_CAN_MSG, data) == 4, "CO_CAN_MSG.data");
CO_STATIC_ASSERT(offsetof(CO_CAN_MSG, length) == 12, "CO_CAN_MSG.length");
CO_STATIC_ASSERT(offsetof(CO_CAN_MSG, format) == 13, "CO_CAN_MSG.format");
CO_STATIC_ASSERT(offsetof(CO_CAN_MSG, time_stamp) == 16, "CO_CAN_MSG.time_stamp");

CO_STATIC_ASSERT(sizeof(CO_BUF_TRANSFER_STATUS) == 12, "CO_BUF_TRANSFER_STATUS size");

#ifdef __cplusplus
}
#endif

#endif /* CAN_OPEN_DLL_H */
