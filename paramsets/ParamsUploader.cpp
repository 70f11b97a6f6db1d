/*
 * Takes a parameter set from file to device in three steps that share one image and one selection.
 * Construction reads both from the file, Compare clears the marks of elements the target device
 * must not or cannot take, and StartUpload hands what is left to a value uploader. Compare has to
 * come first: it records the node and a hold on the device, and StartUpload refuses unless both
 * still match the current node. Messages leave through the sink, while result_ tells whether the
 * latest step succeeded.
 */
#include "paramsets/ParamsUploader.h"

#include "canopen/AccessLevels.h"
#include "canopen/DeviceList.h"
#include "canopen/TypeWord.h"
#include "common/Language.h"
#include "common/NodeAddressObjects.h"
#include "common/Numbers.h"
#include "paramsets/ServiceObjects.h"

#include <unordered_map>

namespace {

// Objects a parameter set never writes, each with the reason the user is given.
struct NeverLoaded {
    int32_t index;
    int32_t subindex;
    const char* reason;
};
// Each reason starts with a comma because it is appended directly to the element's caption in the
// refusal line. An entry matches on index and subindex together, so 0x2080.1 is refused here while
// other subindexes of 0x2080 are not.
const NeverLoaded kNeverLoaded[] = {
    {kNodeAddressIndex, kNodeAddressSubindex, TRANSLATABLE(", это номер узла в сети, при его смене загрузка прервется.")},
    {kBitRateIndex, kBitRateSubindex, TRANSLATABLE(", это скорость сети, при её смене загрузка прервется.")},
    {0x2080, 1, TRANSLATABLE(", это команда драйверу CanOpen.")},
    {0x250F, 0, TRANSLATABLE(", это собьет часы контроллера")},
    {0x2534, 1, TRANSLATABLE(", это может привести к неправильному отображению групп параметров.")},
};

// Index and subindex to the first absolute index that holds them, as FindOdElement finds it.
class ElementIndex {
public:
    // Keeps a reference and stores positions, so the dictionary must outlive this object and keep
    // its layout while lookups are made.
    explicit ElementIndex(const TNodeRecord& od) : od_(od)
    {
        // emplace leaves an existing key alone, so with duplicates at positions 5 and 9 the lookup
        // gives 5. Positions without an element are skipped.
        for (int32_t k = 0; k < od.num_items; ++k)
            if (const TOdElement* e = od.ElementAt(k)) map_.emplace(Key(e->index, e->subindex), k);
    }
    const TOdElement* Find(int32_t index, int32_t subindex) const
    {
        const auto it = map_.find(Key(index, subindex));
        return it == map_.end() ? nullptr : od_.ElementAt(it->second);
    }

private:
    static uint64_t Key(int32_t index, int32_t subindex)
    {
        // Index goes in the upper half, subindex in the lower: 0x250F.1 becomes 0x250F00000001.
        // Casting through uint32_t first keeps a negative subindex from sign-extending over the
        // index half.
        return uint64_t(uint32_t(index)) << 32 | uint32_t(subindex);
    }
    const TNodeRecord& od_;
    std::unordered_map<uint64_t, int32_t> map_;
};

std::string Tr(const char* russian) { return TranslateText(std::string(russian)); }

}  // namespace

std::string ComparedDeviceGoneText(int node)
{
    return FormatTranslated("Устройство (узел %d) больше не доступно: выполните сравнение заново", node);
}

TParamsUploader::TParamsUploader(const std::filesystem::path& file, MessageSink sink, bool allowProtected, bool quiet)
    : sink_(std::move(sink))
{
    // Calling an empty std::function throws, so a do-nothing sink stands in and the rest of the
    // class can report without testing.
    if (!sink_) sink_ = [](const std::string&) {};
    result_ = ReadParamsFile(file, sink_, allowProtected, CurrentAccess.Level, image_, checked_, quiet);
}

TParamsUploader::~TParamsUploader() { uploader_.reset(); }

bool TParamsUploader::Compare(const TNodeRecord& deviceOd, int deviceNode, bool ignoreTextNumbers,
                              bool ignoreAccessBits, bool allowProtected, const DeviceHold* deviceHold)
{
    if (IsBusy()) return false;
    sink_(TranslateText("Сравнение словарей...").toStdString());
    result_ = false;
    // Forgetting the former comparison up front means that, should this one not reach its end,
    // StartUpload refuses rather than relying on stale results.
    comparedNode_ = -1;
    comparedHold_ = DeviceHold();
    readOnlyRefused_.clear();
    const int language = MainTextMode.load();
    const int level = CurrentAccess.Level;
    // The narrower mask drops the two top bits of the type word: 0xC007 and 0x0007 then both
    // compare as 0x0007 and count as the same format.
    const uint16_t formatMask = ignoreAccessBits ? 0x3FFF : 0xFFFF;
    const ElementIndex device(deviceOd);
    auto captionOf = [language](const TOdElement& e) {
        return ElementGroupCaption(e.index, e.subindex, e.displayName.str(), e.group, language);
    };

    int rejected = 0;
    std::vector<std::string> missing;
    // The selection can be shorter than the image, being empty when no marks were read, so the
    // smaller size bounds the indexing of both.
    const int32_t count = std::min<int32_t>(image_.num_items, static_cast<int32_t>(checked_.size()));
    for (int32_t k = 0; k < count; ++k) {
        const TOdElement* e = image_.ElementAt(k);
        if (!e || !checked_[k]) continue;
        // A header is never written; a hand-edited file may still have marked one.
        if (IsObjectHeader(image_, k)) {
            checked_[k] = false;
            continue;
        }
        const std::string caption = captionOf(*e);
        const TOdElement* d = device.Find(e->index, e->subindex);
        bool reject = false;
        if (!d) {
            missing.push_back(caption);
            reject = true;
        } else {
            // Refusing does not end the checks: an element failing several of them gets a line for
            // each, yet is counted once in rejected.
            auto refuse = [&](const std::string& line) {
                sink_(line);
                reject = true;
            };
            // The access class comes from the device's type word, not the file's, since the
            // device's dictionary describes what is being written to.
            if (!allowProtected && AccessClass(d->type) == ACCESS_MASTER_ONLY &&
                !LevelMayWriteClass(level, ACCESS_MASTER_ONLY))
                refuse(TranslateText("!!! Недостаточный уровень доступа для изменения параметра").toStdString() +
                       caption);
            if ((e->type & formatMask) != (d->type & formatMask))
                refuse(TranslateText("!!! Разный формат эл-в ").toStdString() + caption);
            if (!ignoreTextNumbers && e->textNumber != d->textNumber)
                refuse(TranslateText("!!! Разный номер текста эл-в ").toStdString() + caption);
            // Set once a specific reason has been given, so that the read-only test below neither
            // adds its general one nor lists the element in readOnlyRefused_.
            bool neverLoaded = false;
            auto refuseLoading = [&](const char* reason) {
                refuse(TranslateText("!!! Нельзя загружать ").toStdString() + caption + Tr(reason));
                neverLoaded = true;
            };
            for (const NeverLoaded& n : kNeverLoaded)
                if (e->index == n.index && e->subindex == n.subindex) refuseLoading(n.reason);
            // Commands and handshakes of the device's services are no parameters, whatever the
            // file marked (a set saved before the device listed them so).
            if (const ServiceObjects* services = InstalledServiceObjects())
                if (const char* reason = services->ServiceObjectReason(deviceNode, e->index, e->subindex))
                    refuseLoading(reason);
            // What the file has as a parameter and the device lists read-only (as a device lists its
            // command words) is none for this device: a set saved from a device, or a firmware, that
            // listed it writable would give the command again.
            if (!neverLoaded && AccessClass(d->type) == ACCESS_READ_ONLY && AccessClass(e->type) != ACCESS_READ_ONLY) {
                refuseLoading(TRANSLATABLE(", устройство не принимает его как параметр (только для чтения)."));
                readOnlyRefused_.push_back(k);
            }
        }
        if (reject) {
            // The mark is cleared in the stored selection itself. A later Compare, even with
            // looser options, starts from what is left and does not bring it back.
            checked_[k] = false;
            ++rejected;
        }
    }

    if (!missing.empty()) {
        sink_(TranslateText("В словаре устройства нет элемента(ов):").toStdString());
        for (const std::string& line : missing) sink_(line);
        sink_(" ");
    }

    // The opposite direction: device elements the file lacks. The whole image is searched, marked
    // or not, and the result is only reported; it changes neither the selection nor the rejected
    // count.
    const ElementIndex inImage(image_);
    std::vector<std::string> unknown;
    for (int32_t k = 0; k < deviceOd.num_items; ++k) {
        const TOdElement* d = deviceOd.ElementAt(k);
        if (d && !IsObjectHeader(deviceOd, k) && !inImage.Find(d->index, d->subindex)) unknown.push_back(captionOf(*d));
    }
    if (!unknown.empty()) {
        sink_(TranslateText("В словаре устройства неизвестные (новые) параметр(ы) :").toStdString());
        for (const std::string& line : unknown) sink_(line);
        sink_(" ");
    }

    sink_(TranslateText("Сравнение завершено.").toStdString());
    if (rejected == 0)
        sink_(TranslateText("Все выбранные параметры могут быть загружены.").toStdString());
    else
        sink_(TranslateText("Отменена загрузка ").toStdString() + std::to_string(rejected) +
              TranslateText(" параметров.").toStdString());
    // Recorded only after all checks have run, as these two values are what lets StartUpload
    // proceed. A caller that copied the dictionary earlier passes its own hold, because one taken
    // now could belong to a device that has since replaced the copied one.
    comparedNode_ = deviceNode;
    comparedHold_ = deviceHold ? *deviceHold : DeviceHold::Of(deviceNode);
    result_ = true;
    return true;
}

bool TParamsUploader::StartUpload(TodUploader::ProgressCallback onProgress, TodUploader::EndCallback onEnd)
{
    result_ = false;
    // Read once, so the checks and the upload all use the same node even if the current one
    // changes meanwhile. The range test must precede the CO_OD access it guards.
    const int node = CurrentNode.load();
    if (node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) {
        sink_(TranslateText("Подключитесь к устройству!").toStdString());
        return false;
    }
    // The comparison unselects what must not go into the device; without it nothing is checked.
    if (comparedNode_ < 0) {
        sink_(TranslateText("Перед переносом выполните сравнение словарей параметров - словаря из файла и словаря "
                            "текущего устройства!")
                  .toStdString());
        return false;
    }
    if (comparedNode_ != node) {
        sink_(FormatTranslated("Параметры сравнивались с другим устройством (узел %d). Выполните сравнение "
                                    "с текущим устройством.",
                      comparedNode_));
        return false;
    }
    // The same node number may be another device now, or the node lost its tab since.
    if (!comparedHold_.StillThere()) {
        sink_(ComparedDeviceGoneText(node));
        return false;
    }
    // Destroys the previous uploader before the next is built; assignment alone would construct
    // the new one while the old still existed, both working on the same image and selection.
    uploader_.reset();
    uploader_ = std::make_unique<TodUploader>(image_, checked_, node, std::move(onEnd), std::move(onProgress));
    // With manual stepping the uploader exists but is not started here, and the caller drives it
    // through Uploader().
    if (!manualSteps_) uploader_->Start();
    result_ = true;
    return true;
}
