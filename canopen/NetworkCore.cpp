#include "canopen/NetworkCore.h"

#include "canopen/CoreWindow.h"
#include "canopen/DeviceTabs.h"
#include "canopen/DriveLife.h"
#include "canopen/DriveRestarts.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/HashCheck.h"
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/TextBase.h"
#include "common/Dialogs.h"
#include "common/GuiThread.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstring>

std::atomic<int32_t> MUF_CO_State{STATE_NORMAL};
TOdLoadStep OdLoadStep;
std::array<uint8_t, 128> NodePresent{};
std::array<uint8_t, 128> NodePresentPrev{};
std::array<int8_t, 128> NodeInfoState{};
TExpectedIdentity ExpectedIdentity;
std::function<int64_t()> CoreClockMs = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
};

namespace {

int32_t g_prevCoState = STATE_NORMAL;
// The life of each present node as the core follows it: taken when the node appears and again when
// its restart has been seen, asked at every normal tick and by the dictionary load and save of the
// node, so that a restart between the last normal tick and the load is seen by the load as well.
std::array<DriveLife, 128> g_lives;
// Nodes that restarted while a programmer ran (see NormalStep).
std::array<bool, 128> g_restartsHeld{};
// The restarts nobody commanded that the journal has said of each present node.
std::array<uint32_t, 128> g_saidRestarts{};
// Nodes the journal has said the driver left pre-operational (their heartbeat kept falling).
std::array<bool, 128> g_saidLeftPreOperational{};

// Progress of the running load or save: a transfer whose progress stands still for
// kOdTransferStallMs is given up.
struct TransferWatch {
    int64_t lastChange = 0;
    int64_t lastProgress = -1;
    void Start()
    {
        lastChange = CoreClockMs();
        lastProgress = -1;
    }
    // True when the transfer has stood still too long.
    bool Stalled(int64_t progress)
    {
        const int64_t now = CoreClockMs();
        if (progress != lastProgress) {
            lastProgress = progress;
            lastChange = now;
        }
        return now - lastChange > kOdTransferStallMs;
    }
};
TransferWatch g_watch;

void Report(const QString& text) { ReportError(text.toStdString(), true); }
void Report(const std::string& text) { ReportError(text, true); }
void Report(const char* text) { ReportError(text, true); }

void EnterExeDir()
{
    std::error_code ec;
    fs::current_path(ExeDir(), ec);
    if (ec) LogLineF(2, "MUF_CO_Update: cannot enter %s: %s", PathText(ExeDir()).c_str(), ec.message().c_str());
}

// The seconds without an answer after which a dictionary transfer counts as stalled.
int StallSeconds() { return static_cast<int>(kOdTransferStallMs / 1000); }

std::string StatisticText()
{
    const CO_DRV_STATISTIC& s = co_drv_statistic;
    return FormatC("1ms timer: %d; Rx: %d; Rx_SDO: %d; Tx: %d; Lost in network: %d; Lost in DLL: %d; Load: %d%%; "
                   "Max.load: %d%%; Successful SDO: %d/sec; x: %d; y: %d; z: %d",
                   s.timer_1ms, s.rx, s.rx_sdo, s.tx, s.lost_in_network, MUF_LostInDll, s.load, s.max_load, s.sdo_per_second,
                   s.x, s.y, s.z);
}

// ---- STATE_NORMAL ----

// Asked after the tick, so that the tick never waits for the user; applied only when the device
// and the profile are still the ones asked about.
void AskVendorKey()
{
    const int node = CurrentNode.load();
    const TDeviceEntry* entry = CurrentDeviceEntry();
    const std::optional<uint32_t> profileKey = CoreWin().ActiveProfileVendorKey();
    if (!IsNodeNumber(node) || !entry || !profileKey || *profileKey == entry->manufacturerKey) return;
    const uint32_t deviceKey = entry->manufacturerKey;
    const uint32_t asked = *profileKey;
    RunOnGuiThread([node, deviceKey, asked] {
        const std::string text =
            asked == 0 ? FormatTranslated("От устройства получен ключ производителя %08X.\r\nЕго необходимо указать в "
                                               "профиле устройства.\r\nЗаполнить ключ производителя в профиле ключом из "
                                               "устройства?",
                                 deviceKey)
                       : FormatTranslated("Ключ производителя %08X, указанный в профиле,\r\nне соответствует ключу "
                                               "производителя в устройстве: %08X.\r\nЗаменить ключ производителя в профиле "
                                               "ключом из устройства?",
                                 asked, deviceKey);
        const MsgResult answer = MessageBox(QString::fromStdString(text), TranslateText("Внимание!"), MsgButtons::YesNo,
                                            MsgIcon::Warning);
        if (answer != MsgResult::Yes) return;
        if (CurrentNode.load() != node || CoreWin().ActiveProfileVendorKey() != std::optional<uint32_t>(asked)) {
            LogLine(3, "MUF_CO_Update: the device or its profile changed while the manufacturer key was asked; "
                       "the profile is left as it is");
            return;
        }
        CoreWin().SaveActiveProfileVendorKey(deviceKey);
    });
}

void ReportMissingTextBase(int node, uint32_t key)
{
    const std::string text =
        FormatTranslated("Узел %d имеет ключ производителя '%08X'.\r\nСоответствующий ему файл "
                              "'coTextBase_%08X.xml'\r\nс базой текстов не найден.\r\nОбратитесь к производителю устройства.",
                node, key, key);
    // Stopped while the message is open, so that the next ticks do not ask again.
    CoreWin().SetMainTimerEnabled(false);
    ShowError(QString::fromStdString(text), TranslateText("Ошибка"));
    CoreWin().SetMainTimerEnabled(true);
}

// The current node goes: a recording of its monitor stops, and the journal says why.
void StopRecordingOfNode(int n, const std::string& why)
{
    if (n != CurrentNode.load() || !CoreWin().StopMonitorRecording()) return;
    ReportError(TranslateText("Запись протокола остановлена из-за изменения состава переменных в мониторе.").toStdString(),
                true);
    ReportError(why, true);
}

// Whether the node's tab shows the device the identification found.
bool SameDevice(int n, const CO_NODE_INFO& info)
{
    const int tab = DeviceTabOfNode(n);
    if (tab < 0) return false;
    const TDeviceEntry& shown = DeviceList[static_cast<size_t>(tab)];
    if (info.status == CO_NODE_INFO_FAILED) return shown.identified == 0;
    return shown.identified == 1 && shown.productCode == info.product_code && shown.revision == info.revision &&
           shown.manufacturerKey == info.manufacturer_key;
}

// The node's identification failed: its tab shows an unidentified device, and the journal says so.
void ReportUnidentified(int n)
{
    LogLineF(3, "MUF_CO_Update: STATE_NORMAL: node %d could not be identified", n);
    Report(FormatTranslated("Устройство (узел %d) не удалось опознать", n));
}

void IdentifyStep(int n, bool programming)
{
    CO_NODE_INFO info{};
    // A node whose identification failed is asked again by the driver while it answers nothing; once
    // it has answered it gets its tab anew, as a node that restarted as another device (not while a
    // programmer runs, which deals with its device itself).
    if (NodeInfoState[n] == NODE_INFO_FAILED && !programming && dll_CO_get_node_info &&
        dll_CO_get_node_info(static_cast<uint8_t>(n), &info) && info.status == CO_NODE_INFO_IDENTIFIED) {
        LogLineF(4, "MUF_CO_Update: STATE_NORMAL: node %d answered its identification at last", n);
        NodeInfoState[n] = NODE_INFO_RESTARTED;
    }
    if (NodeInfoState[n] == NODE_INFO_RESTARTED) {
        if (!dll_CO_get_node_info || !dll_CO_get_node_info(static_cast<uint8_t>(n), &info)) return;
        if (info.status != CO_NODE_INFO_IDENTIFIED && info.status != CO_NODE_INFO_FAILED) return;
        if (SameDevice(n, info)) {
            LogLineF(5, "MUF_CO_Update: STATE_NORMAL: node %d restarted as the same device", n);
            NodeInfoState[n] = info.status == CO_NODE_INFO_IDENTIFIED ? NODE_INFO_IDENTIFIED : NODE_INFO_FAILED;
            return;
        }
        // Another device now: what the program holds of the one before goes as when a node leaves,
        // and the node gets its tab anew, as one that appears.
        LogLineF(4, "MUF_CO_Update: STATE_NORMAL: node %d restarted as another device; its dictionary is dropped", n);
        StopRecordingOfNode(n, FormatTranslated("Устройство (узел %d) перезапустилось другим устройством.", n));
        MUF_DELETE_NODE_BY_NODE_NUM(n);
        NodeInfoState[n] = NODE_INFO_REQUESTED;
    }
    if (NodeInfoState[n] == NODE_INFO_REQUESTED) {
        if (!dll_CO_get_node_info || !dll_CO_get_node_info(static_cast<uint8_t>(n), &info)) return;
        TDeviceEntry entry;
        entry.node = static_cast<uint8_t>(n);
        if (info.status == CO_NODE_INFO_IDENTIFIED) {
            entry.productCode = info.product_code;
            entry.revision = info.revision;
            entry.manufacturerKey = info.manufacturer_key;
            entry.identified = 1;
            if (!LoadTextBase(info.manufacturer_key) && info.manufacturer_key != 0)
                ReportMissingTextBase(n, info.manufacturer_key);
            AddNodeTab(entry);
            NodeInfoState[n] = NODE_INFO_IDENTIFIED;
        } else if (info.status == CO_NODE_INFO_FAILED) {
            entry.productCode = kProductCodeFailed;
            entry.revision = 0;
            entry.identified = 0;
            AddNodeTab(entry);
            NodeInfoState[n] = NODE_INFO_FAILED;
            ReportUnidentified(n);
        }
    } else if (NodeInfoState[n] == NODE_INFO_RECHECK || NodeInfoState[n] == NODE_INFO_REIDENTIFY) {
        if (!dll_CO_get_node_info || !dll_CO_get_node_info(static_cast<uint8_t>(n), &info)) return;
        // Only the re-examination after programming compares with the identity expected back.
        const bool compare = NodeInfoState[n] == NODE_INFO_RECHECK;
        if (info.status == CO_NODE_INFO_IDENTIFIED) {
            if (compare)
                CO_OD[n].identityChanged = info.product_code == ExpectedIdentity.productCode &&
                                                   info.revision == ExpectedIdentity.revision
                                               ? 0
                                               : 1;
            NodeInfoState[n] = NODE_INFO_IDENTIFIED;
        } else if (info.status == CO_NODE_INFO_FAILED) {
            if (compare) CO_OD[n].identityChanged = 1;
            NodeInfoState[n] = NODE_INFO_FAILED;
        }
    }
}

// Says each restart of the node that the program did not command, once; a node that just appeared
// has none to say yet.
void SayRestarts(int n, bool wasPresent)
{
    const uint32_t uncommanded = DriveRestarts::Uncommanded(static_cast<uint8_t>(n)).Total();
    uint32_t& said = g_saidRestarts[static_cast<size_t>(n)];
    if (!wasPresent) said = uncommanded;
    for (; said < uncommanded; ++said) {
        LogLineF(4, "MUF_CO_Update: node %d restarted, and nothing the program did restarted it", n);
        Report(FormatTranslated("Устройство (узел %d) перезапустилось", n));
    }
}

// Says once that the driver gave up starting the node after falls of its heartbeat that followed
// each start at once; said again should it come to that again after a boot-up.
void SayLeftPreOperational(int n)
{
    CO_NODE_LIFE life{};
    if (!dll_CO_get_node_life || !dll_CO_get_node_life(static_cast<uint8_t>(n), &life)) return;
    bool& said = g_saidLeftPreOperational[static_cast<size_t>(n)];
    const bool left = (life.flags & CO_NODE_LIFE_LEFT_PREOPERATIONAL) != 0;
    if (left && !said) {
        LogLineF(2, "MUF_CO_Update: node %d keeps leaving operational state right after each start; the driver "
                    "leaves it pre-operational",
                 n);
        Report(FormatTranslated("Устройство (узел %d) раз за разом выходит из рабочего состояния: оно оставлено "
                                "в предоперационном состоянии до своего перезапуска",
                                n));
    }
    said = left;
}

void NormalStep(bool entered)
{
    if (entered) AskVendorKey();
    OdLoadStep = TOdLoadStep{};
    if (IsNodeNumber(CurrentNode.load())) MUF_CollectReadRequests(CoreWin().ParamPageShown(), CoreWin().PanelElements());

    CO_NODES_PRESENCE presence{};
    // Without an answer nothing is known about the nodes: none is taken for gone.
    if (!dll_CO_get_nodes_presence || !dll_CO_get_nodes_presence(&presence)) return;
    for (int n = 0; n < 128; ++n) NodePresent[n] = (presence.word[n / 32] >> (n % 32)) & 1u;

    const bool programming = CoreWin().IsProgrammerBusy();
    for (int n = 0; n < 128; ++n) {
        // A node that restarted while present (its boot-up message, or its heartbeat fallen from
        // operational to pre-operational) may be another device now (restarted into other firmware,
        // or replaced, within the heartbeat time-out): identified again.
        bool restarted = false;
        DriveLife::Sign sign = DriveLife::Sign::None;
        if (NodePresent[n]) {
            DriveLife& life = g_lives[static_cast<size_t>(n)];
            restarted = NodePresentPrev[n] && life.Watching() && life.Restarted();
            if (restarted) sign = life.RestartSign();
            if (restarted || !NodePresentPrev[n] || !life.Watching()) life.Start(static_cast<uint8_t>(n));
            // A restart seen while a programmer runs is the programmer's to deal with; should its run
            // end without doing so (stopped, failed), the node is identified again then.
            bool& held = g_restartsHeld[static_cast<size_t>(n)];
            if (restarted && programming) held = true;
            else if (held && !programming) restarted = true;
            if (!programming) held = false;
        } else {
            g_restartsHeld[static_cast<size_t>(n)] = false;
        }
        if (NodePresent[n]) {
            SayRestarts(n, NodePresentPrev[n] != 0);
            SayLeftPreOperational(n);
        }
        // What the drive held before is not what it holds now: every value of it is read anew.
        if (restarted) MarkValuesBeforeRestart(CO_OD[n]);
        if (restarted && !programming &&
            (NodeInfoState[n] == NODE_INFO_IDENTIFIED || NodeInfoState[n] == NODE_INFO_FAILED)) {
            NodeInfoState[n] = NODE_INFO_RESTARTED;
            if (dll_CO_init_load_node_info) dll_CO_init_load_node_info(static_cast<uint8_t>(n));
            LogLineF(5, "MUF_CO_Update: STATE_NORMAL: node %d %s; identifying it again", n,
                     sign == DriveLife::Sign::HeartbeatOnly
                         ? "left operational state unseen (its heartbeat fell to pre-operational)"
                         : "sent a boot-up message");
        }
        if (NodePresent[n] > NodePresentPrev[n]) {
            NodeInfoState[n] = NODE_INFO_REQUESTED;
            if (dll_CO_init_load_node_info) dll_CO_init_load_node_info(static_cast<uint8_t>(n));
            LogLineF(5, "MUF_CO_Update: STATE_NORMAL: node %d appeared on the network", n);
        } else if (NodePresent[n] < NodePresentPrev[n]) {
            StopRecordingOfNode(n, FormatTranslated("Устройство (узел %d) пропало из сети.", n));
            MUF_DELETE_NODE_BY_NODE_NUM(n);
            // An identification after a restart has no tab left to compare with.
            if (NodeInfoState[n] == NODE_INFO_RESTARTED) NodeInfoState[n] = NODE_INFO_NONE;
            LogLineF(5, "MUF_CO_Update: STATE_NORMAL: node %d disappeared from the network. Status info:\r\n%s", n,
                     StatisticText().c_str());
        }
        NodePresentPrev[n] = NodePresent[n];
        IdentifyStep(n, programming);
    }
}

// ---- loading and saving the dictionary ----

void CheckAfterLoad(int node)
{
    if (DictionaryChecksAutomatic()) StartDictionaryChecks(node);
    UpdateScopeChannelCount(node);
}

void FailLoad(const std::string& text)
{
    CoreWin().SetLoadProgress(0, false);
    Report(text);
    MUF_CO_State = STATE_NORMAL;
}

// The node's identification has been asked for and has not ended: the identity the driver names the
// dictionary cache after may still be the one of the node's life before.
bool IdentificationPending(int node)
{
    const int8_t state = NodeInfoState[static_cast<size_t>(node)];
    return state == NODE_INFO_REQUESTED || state == NODE_INFO_RESTARTED || state == NODE_INFO_RECHECK ||
           state == NODE_INFO_REIDENTIFY;
}

// Whether the node restarted since the core last followed its life (the normal ticks before the
// load, or the identification the load waited for).
bool RestartedSinceLoadBegan(int node) { return g_lives[static_cast<size_t>(node)].Restarted(); }

// The node restarted while its dictionary was loaded or about to be saved: the table may come from
// two lives of the drive or from another device, and the cache file would be named after the identity
// of the life before. Nothing of it is kept or saved, and the node is identified again (a programmer
// that runs deals with its device's restarts itself).
void RestartedDuringLoad(int node)
{
    LogLineF(3, "MUF_CO_Update: node %d restarted while its dictionary was loaded; the dictionary is dropped and not saved",
             node);
    TNodeRecord& record = CO_OD[node];
    if (record.ready == 1) {
        ClearNodeRequestLists(static_cast<uint8_t>(node));
        CoreWin().ClearNodeViews();
    }
    FreeNodeOd(record);
    record.cached = 0;
    FailLoad(FormatTranslated("Устройство (узел %d) перезапустилось во время загрузки словаря; словарь не сохранён", node));
    g_lives[static_cast<size_t>(node)].Start(static_cast<uint8_t>(node));
    if (!CoreWin().IsProgrammerBusy() &&
        (NodeInfoState[node] == NODE_INFO_IDENTIFIED || NodeInfoState[node] == NODE_INFO_FAILED)) {
        NodeInfoState[node] = NODE_INFO_RESTARTED;
        if (dll_CO_init_load_node_info) dll_CO_init_load_node_info(static_cast<uint8_t>(node));
    }
}

void LoadFromCacheStep(int node, bool stepEntered)
{
    if (stepEntered) {
        g_watch.Start();
        if (!dll_CO_init_LOFH || !dll_CO_init_LOFH(static_cast<uint8_t>(node))) {
            Report("dll_CO_init_LOFH");
            OdLoadStep.state = OD_LOAD_FROM_NODE;
        }
        return;
    }
    hd_status status{};
    if (!dll_CO_get_LOFH_status || !dll_CO_get_LOFH_status(static_cast<uint8_t>(node), &status)) {
        Report("dll_CO_get_LOFH_status");
        OdLoadStep.state = OD_LOAD_FROM_NODE;
        return;
    }
    CoreWin().SetLoadProgress(status.progress, true);
    if (status.state == HD_DONE && status.pending == 0) {
        // The cached table is the identified device's; a drive that restarted since may be another.
        if (RestartedSinceLoadBegan(node)) {
            RestartedDuringLoad(node);
            return;
        }
        CO_OD[node].cached = 1;
        BuildNodeOd(static_cast<uint8_t>(node));
        CoreWin().SetLoadProgress(0, false);
        if (CO_OD[node].num_index > 0) {
            ShowNodeOdTree();
            MUF_CO_State = STATE_NORMAL;
            CheckAfterLoad(node);
        } else {
            // A cache that holds no object would be read again at every connection: the node's own
            // dictionary replaces it, which is no error of the user's.
            LogLineF(3, "MUF_CO_Update: node %d: the dictionary cache holds no element; loading from the node", node);
            CO_OD[node].ready = 0;
            CO_OD[node].cached = 0;
            OdLoadStep.state = OD_LOAD_FROM_NODE;
        }
    } else if (status.state == HD_ERROR) {
        // The driver reads the cache under the identity it holds since the node's last restart only.
        if (RestartedSinceLoadBegan(node)) {
            RestartedDuringLoad(node);
            return;
        }
        status.message[sizeof status.message - 1] = 0;
        // A node whose dictionary was never saved is no error.
        if (std::string_view(status.message).starts_with(HD_NO_CACHED_DICTIONARY))
            LogLineF(4, "MUF_CO_Update: node %d: %s; loading from the node", node, status.message);
        else
            Report(std::string("hd_status.state==HD_ERROR - loading: ") + status.message);
        OdLoadStep.state = OD_LOAD_FROM_NODE;
    } else if (g_watch.Stalled(status.state * 1000 + status.progress)) {
        Report(FormatTranslated("Загрузка словаря объектов из кэша остановилась: нет ответа дольше %d с", StallSeconds()));
        OdLoadStep.state = OD_LOAD_FROM_NODE;
    }
}

void LoadFromNodeStep(int node, bool stepEntered)
{
    if (stepEntered) {
        g_watch.Start();
        // A load that did not start would be waited for forever.
        if (!dll_CO_init_LOFN || !dll_CO_init_LOFN(static_cast<uint8_t>(node), 1)) FailLoad("dll_CO_init_LOFN");
        return;
    }
    CO_LOFN_STATE state{};
    CO_LOFN_MESSAGE message{};
    if (dll_CO_get_LOFN_status) dll_CO_get_LOFN_status(static_cast<uint8_t>(node), &state, &message);
    message.text[sizeof message.text - 1] = 0;
    // Asked once the transfer has ended, after its last answer: the boot-up of a restart comes before
    // any answer of the drive's new life. A transfer a restart broke off is named by the restart.
    const bool ended = message.text[0] != 0 || (state.running == 0 && state.finished == 1);
    if (ended && RestartedSinceLoadBegan(node)) {
        RestartedDuringLoad(node);
        return;
    }
    if (message.text[0] != 0) {
        FailLoad(message.text);
        return;
    }
    const int32_t progress = dll_CO_get_OD_DownloadProgress ? dll_CO_get_OD_DownloadProgress(static_cast<uint8_t>(node)) : 0;
    CoreWin().SetLoadProgress(2 * progress, true);
    if (state.running != 0 || state.finished != 1) {
        if (g_watch.Stalled(progress))
            FailLoad(FormatTranslated("Загрузка словаря объектов из устройства остановилась: нет ответа дольше %d с",
                                      StallSeconds()));
        return;
    }
    if (GetOdSize(static_cast<uint8_t>(node)) < 2) {
        FailLoad(TranslateText("Не удается обновить словарь объектов. Вероятно, в данном устройстве эта функция не "
                               "поддерживается.")
                     .toStdString());
        return;
    }
    BuildNodeOd(static_cast<uint8_t>(node));
    ShowNodeOdTree();
    CoreWin().SetLoadProgress(0, false);
    MUF_CO_State = STATE_SAVE_OD;
    CheckAfterLoad(node);
}

void LoadStep(bool entered)
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) {
        // The device went while the request waited.
        MUF_CO_State = STATE_NORMAL;
        return;
    }
    // A load begins: entered, or asked for again before a normal tick followed the last one.
    if (entered || OdLoadStep.state == OD_LOAD_NONE) {
        EnterExeDir();
        g_watch.Start();
        OdLoadStep.prev = OD_LOAD_NONE;
        const TDeviceEntry* entry = CurrentDeviceEntry();
        OdLoadStep.state = entry && entry->identified ? OD_LOAD_FROM_CACHE : OD_LOAD_FROM_NODE;
    }
    if (OdLoadStep.prev == OD_LOAD_NONE && IdentificationPending(node)) {
        // The node restarted (or appeared) just before: its dictionary is loaded, and named in the
        // cache, once it is known which device it is now.
        IdentifyStep(node, CoreWin().IsProgrammerBusy());
        // Another device now: its tab went, and the load with it.
        if (MUF_CO_State.load() != STATE_LOAD_OD || CurrentNode.load() != node) return;
        if (IdentificationPending(node) && g_watch.Stalled(0))
            FailLoad(FormatTranslated("Загрузка словаря объектов из устройства остановилась: нет ответа дольше %d с",
                                      StallSeconds()));
        return;
    }
    // A node the normal ticks have not followed yet: its life is the one the load begins in.
    if (OdLoadStep.prev == OD_LOAD_NONE && !g_lives[static_cast<size_t>(node)].Watching())
        g_lives[static_cast<size_t>(node)].Start(static_cast<uint8_t>(node));
    const bool stepEntered = OdLoadStep.state != OdLoadStep.prev;
    OdLoadStep.prev = OdLoadStep.state;
    if (OdLoadStep.state == OD_LOAD_FROM_CACHE) LoadFromCacheStep(node, stepEntered);
    else LoadFromNodeStep(node, stepEntered);
}

void SaveStep(bool entered)
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) {
        MUF_CO_State = STATE_NORMAL;
        return;
    }
    const QString failed = TranslateText("не удалось сохранить словарь: ");
    if (entered) {
        // The last moment a restart can keep a table of another life out of the cache: the driver
        // writes the file when the save starts.
        if (RestartedSinceLoadBegan(node)) {
            RestartedDuringLoad(node);
            return;
        }
        EnterExeDir();
        g_watch.Start();
        // Without a save running, the status would tell of an earlier one.
        if (!dll_CO_init_SOTH || !dll_CO_init_SOTH(static_cast<uint8_t>(node))) {
            MUF_CO_State = STATE_NORMAL;
            Report(failed + "dll_CO_init_SOTH");
        }
        return;
    }
    hd_status status{};
    const bool answered = dll_CO_get_SOTH_status && dll_CO_get_SOTH_status(static_cast<uint8_t>(node), &status);
    status.message[sizeof status.message - 1] = 0;
    if (!answered || status.state == HD_ERROR) {
        MUF_CO_State = STATE_NORMAL;
        Report(failed + QString::fromUtf8(status.message));
    } else if (status.state == HD_DONE && status.pending == 0) {
        MUF_CO_State = STATE_NORMAL;
        CO_OD[node].cached = 1;
    } else if (g_watch.Stalled(status.state * 1000 + status.progress)) {
        MUF_CO_State = STATE_NORMAL;
        Report(failed + QString::fromStdString(FormatTranslated("нет ответа дольше %d с", StallSeconds())));
    }
}

void RereadStep()
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) {
        MUF_CO_State = STATE_NORMAL;
        return;
    }
    ClearNodeRequestLists(static_cast<uint8_t>(node));
    CoreWin().ClearNodeViews();
    FreeNodeOd(CO_OD[node]);
    g_watch.Start();
    // State 1 is not entered anew: it loads from the node on the next tick.
    MUF_CO_State = STATE_LOAD_OD;
    g_prevCoState = STATE_LOAD_OD;
    OdLoadStep.state = OD_LOAD_FROM_NODE;
    CO_OD[node].cached = 0;
}

}  // namespace

bool RequestCoreState(int32_t state)
{
    int32_t idle = STATE_NORMAL;
    return MUF_CO_State.compare_exchange_strong(idle, state);
}

bool MUF_CO_Init()
{
    CurrentNode = -1;
    for (TNodeRecord& record : CO_OD) {
        FreeNodeOd(record);
        record.cached = 0;
    }
    DriveRestarts::Reset();
    CoreWin().CheckTextsUpdateAtStartUp();
    if (!BindDriverLibrary()) {
        ShowError(TranslateText("Какая-то ошибка в функции MUF_CO_Init..."), TranslateText("ошибка"));
        return false;
    }
    return true;
}

void MUF_CO_Update()
{
    int status = -1;
    CheckDriverStatus(status);
    if (!dll_CO_get_drv_statistic || !dll_CO_get_drv_statistic(&co_drv_statistic)) co_drv_statistic = CO_DRV_STATISTIC{};

    // Each restart is put down as the program's own or not by the holds of this moment, whatever
    // the core is doing.
    for (int n = 1; n < 128; ++n)
        if (NodePresentPrev[n]) DriveRestarts::Observe(static_cast<uint8_t>(n));
    const int32_t state = MUF_CO_State.load();
    const bool entered = state != g_prevCoState;
    g_prevCoState = state;
    switch (state) {
    case STATE_NORMAL: NormalStep(entered); break;
    case STATE_LOAD_OD: LoadStep(entered); break;
    case STATE_SAVE_OD: SaveStep(entered); break;
    case STATE_RELOAD_OD: RereadStep(); break;
    default: break;  // non-volatile commands are followed by their own timer
    }
    // A load or save that ended here is over: the next request begins a load of its own, even when it
    // comes before the next tick (so that the request word never looked idle to a tick).
    if ((state == STATE_LOAD_OD || state == STATE_SAVE_OD) && MUF_CO_State.load() == STATE_NORMAL)
        OdLoadStep = TOdLoadStep{};
}

void ResetNodeTables()
{
    NodePresent.fill(0);
    NodePresentPrev.fill(0);
    NodeInfoState.fill(NODE_INFO_NONE);
    for (DriveLife& life : g_lives) life.Stop();
    g_restartsHeld.fill(false);
    g_saidLeftPreOperational.fill(false);
    DriveRestarts::DriverReopened();
}

bool RestartNotTakenIn(int node)
{
    if (!IsNodeNumber(node)) return false;
    DriveLife& life = g_lives[static_cast<size_t>(node)];
    return life.Watching() && life.Restarted();
}

bool NodeIdentityPending(int node) { return IsNodeNumber(node) && (RestartNotTakenIn(node) || IdentificationPending(node)); }

void ResetCoreState()
{
    MUF_CO_State = STATE_NORMAL;
    g_prevCoState = STATE_NORMAL;
    OdLoadStep = TOdLoadStep{};
    ResetNodeTables();
    for (TDeviceEntry& entry : DeviceList) ResetDeviceEntry(entry);
    CurrentNode = -1;
    CurrentTab = -1;
}

void UpdateScopeChannelCount(int node)
{
    if (!IsNodeNumber(node) || CO_OD[node].ready != 1) return;
    TNodeRecord& record = CO_OD[node];
    int count = 4;
    if (const auto objects = CoreWin().ActiveProfileScopeObjects(); objects && objects->firstChannel.first != 0) {
        const int32_t first = FindOdElement(objects->firstChannel.first, objects->firstChannel.second, record);
        if (first >= 1) {
            int run = 0;
            for (int32_t a = first; a < record.num_items; ++a) {
                const TOdElement* e = record.ElementAt(a);
                if (!e || (e->type & 0x3700) != 0x400) break;
                ++run;
            }
            count = std::clamp(run, 4, 16);
        }
    }
    record.scopeChannels = static_cast<uint16_t>(count);
    CoreWin().ShowScopeChannelItems(count);
}
