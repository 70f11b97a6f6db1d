// 400 components bound to a 5000-element drive: 100 on the main panel and 100 on each of three
// pages, value fields, sliders, check boxes and labels in turn. The apply (build and bind) is timed
// once, the refresh of every panel (as each tick runs it) over many ticks, both on the wall clock on
// the offscreen platform, beside the main timer's intervals.
#include "PanelsBench.h"

#include "BenchBus.h"
#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "common/Paths.h"
#include "panels/ProfileStore.h"
#include "panels/windows/ControlPanelsHost.h"

#include <QApplication>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

using namespace bench;

namespace {

constexpr int kElements = 5000;
constexpr int kPerPanel = 100;
constexpr int kPages = 3;
constexpr int kTicks = 50;
constexpr uint8_t kNode = 1;

// j runs on over all panels, so later pages start lower down: j = 5 is a slider at x 158, y 78,
// while j = 100, the first of page 1, lies at y 1758. Kind and column both come from j % 4, so
// each column holds one kind.
std::string Component(int j, const TOdElement& e)
{
    const int x = 8 + (j % 4) * 150, y = 8 + (j / 4) * 70;
    const std::string at = " pos_x='" + std::to_string(x) + "' pos_y='" + std::to_string(y) + "'";
    const std::string obj = "index='" + std::to_string(e.index) + "' subindex='" + std::to_string(e.subindex) + "'";
    switch (j % 4) {
    case 0: return "<ViewVar ViewVarName='v" + std::to_string(j) + "'" + at + " VarWidth='100' " + obj + " Editable='1'/>";
    case 1:
        return "<Slider SliderName='s" + std::to_string(j) + "'" + at + " SliderWidth='120' SliderHeight='60' " + obj +
               " SliderMin='0' SliderMax='1000'/>";
    // Only bits 2, 6, 10 and 14 come up, since j % 4 is 2 here.
    case 2:
        return "<CheckBox Name='c" + std::to_string(j) + "'" + at + " Index='" + std::to_string(e.index) + "' SubIndex='" +
               std::to_string(e.subindex) + "' BitNum='" + std::to_string(j % 16) + "'/>";
    default:
        return "<Label x='" + std::to_string(x) + "' y='" + std::to_string(y) + "' Caption='l' Index='" +
               std::to_string(e.index) + "' SubIndex='" + std::to_string(e.subindex) + "'/>";
    }
}

XMLNode Panel(const std::string& components, const std::string& name)
{
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    const std::string attr = name.empty() ? std::string() : " name='" + name + "'";
    // The outer r element serves as the root, and childAt(0) takes the panel out of it. An empty
    // name, as for the main panel, leaves the attribute out.
    return XMLNode::parseFromString("<r><ControlPanel" + attr + ">" + components + "</ControlPanel></r>").childAt(0);
}

}  // namespace

void PrintPanelRefresh(const fs::path& dir, const fs::path& sd4)
{
    // Has to be set before the QApplication is built, which picks its platform plugin then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps using argc and argv, so both must live at least as long as it does.
    static int argc = 1;
    static char name[] = "movara-bench";
    static char* argv[] = {name, nullptr};
    // Ends with this function, after its windows (an application left to the exit handlers would
    // outlive the toolkit's own objects).
    QApplication app(argc, argv);

    BindLinkedLibrary();
    BusBits bits;
    // The shipped model is opened first only to count its elements; BigModel needs that number to
    // work out how many to add.
    Open(Network(dir, "panels-sd4", sd4, 1), 1, bits);
    if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the SD-4 drive does not load");
    const int sd4Elements = _CO_get_OD_size(kNode);
    Close();
    Open(Network(dir, "panels", BigModel(dir, sd4, sd4Elements, kElements), 1), 1, bits);
    if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the 5000-element drive does not load");
    Sim("node 1 dynamics off");
    BuildNodeOd(kNode);
    if (CO_OD[kNode].num_items != kElements) Die("the 5000-element drive has another size");
    CurrentNode = kNode;

    // The bound objects: elements with a subindex, spread over the whole dictionary.
    std::vector<const TOdElement*> objects;
    for (int32_t k = 0; k < kElements; ++k)
        if (const TOdElement* e = CO_OD[kNode].ElementAt(k); e && e->subindex > 0) objects.push_back(e);
    const int total = kPerPanel * (1 + kPages);
    if (int(objects.size()) < total) Die("too few elements to bind");
    std::string texts[1 + kPages];
    // j / kPerPanel picks the panel and the scaled index the object: with 4800 objects, j = 250
    // goes to page 2 and takes object 3000. The check above for at least 400 objects keeps the
    // picks distinct.
    for (int j = 0; j < total; ++j)
        texts[j / kPerPanel] += Component(j, *objects[size_t(j) * objects.size() / size_t(total)]);

    const fs::path previousExe = ExeDir();
    // Points the program folder at the scratch folder before the store is made; the previous one
    // is put back at the end.
    SetExeDir(dir);
    TProfileStore store;
    TProfileFull profile;
    profile.FileName = "bench.xml";
    profile.MainPanel = TControlPanel(Panel(texts[0], ""));
    for (int p = 1; p <= kPages; ++p) profile.Panels.emplace_back(Panel(texts[p], "Page " + std::to_string(p)));
    if (store.SaveProfile(profile, true) != ProfileWriteResult::Saved) Die("the bench profile is not written");

    // Declared after app and before host, so the host is destroyed first, then the window with its
    // children, then the application.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* splitter = new QSplitter(&window);
    layout->addWidget(splitter);
    auto* pages = new QTabWidget(splitter);
    // These plain tabs are not profile pages; the check after Apply expects just the kPages built
    // from the profile.
    for (const char* fixed : {"Монитор", "Параметры", "Осциллограф"}) pages->addTab(new QWidget, fixed);
    auto* area = new QFrame(splitter);
    auto* areaLayout = new QVBoxLayout(area);
    auto* scroll = new QScrollArea(area);
    scroll->setWidget(new QWidget);
    areaLayout->addWidget(scroll);
    window.resize(1400, 900);
    window.show();
    PanelsHostHooks hooks;
    TControlPanelsHost host(area, scroll, splitter, pages, hooks);

    using Clock = std::chrono::steady_clock;
    const auto applyStart = Clock::now();
    host.Apply(store, "bench.xml");
    const double applyMs = std::chrono::duration<double, std::milli>(Clock::now() - applyStart).count();
    // Without this check a profile that failed to build would still give a time, and a misleading
    // one.
    if (ContainerComponents(host.ComponentsArea()).size() != size_t(kPerPanel) || host.ProfilePages().size() != size_t(kPages))
        Die("the bench panels were not built");
    // Handles the events left over from showing and building, so that they do not fall into the
    // timed loop.
    QApplication::processEvents();
    host.RefreshShownPanels();  // the first refresh sets every component once
    const auto start = Clock::now();
    // The loop does not step the bus between refreshes; the result is the mean wall time of one
    // refresh.
    for (int t = 0; t < kTicks; ++t) host.RefreshShownPanels();
    const double refreshMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kTicks;

    std::printf("\nControl panels: %d components (%d on the main panel, %d on each of %d pages) on a %d-element drive\n",
                total, kPerPanel, kPerPanel, kPages, kElements);
    std::printf("  %-28s %9s %12s %7s\n", "", "wall ms", "tick ms", "ratio");
    // A ratio of 1 would fill the whole interval: 5 ms of refresh in a 25 ms tick gives 0.200.
    std::printf("  %-28s %9.2f %12d %7.3f\n", "refresh of every panel", refreshMs, 25, refreshMs / 25.0);
    std::printf("  %-28s %9.2f %12d %7.3f\n", "apply (build and bind)", applyMs, 250, applyMs / 250.0);
    std::printf("  (tick ms: the \"Турбо\" interval beside the refresh, the default interval beside the apply)\n");

    // The panels are released while the dictionary their components are bound to still exists; the
    // dictionary is freed after them and the driver closed last.
    host.ReleasePanels();
    SetExeDir(previousExe);
    CurrentNode = -1;
    FreeNodeOd(CO_OD[kNode]);
    Close();
}
