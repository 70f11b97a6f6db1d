// The dictionary hash of a simulated drive (0x2007.01-.04): four CRC-32 words (seeds 1..4) of its
// dictionary table with every value zero, so that the hash names the dictionary's structure
// (types, limits, scales), not its settings. The words are read-only elements of the model; the
// service sets them at every power-up, which also undoes a test's "set" of them.
#include "DriveServices.h"
#include "SimDrive.h"

#include <zlib.h>

namespace codrv::sim {

namespace {

constexpr uint16_t kHashIndex = 0x2007;

class DictionaryHash : public DriveService {
public:
    explicit DictionaryHash(SimDrive& drive) : drive_(drive) { ModelChanged(); }

    void ModelChanged() override
    {
        std::vector<DictRecord> shape;
        for (const ModelElement& e : drive_.Model().elements) {
            if (!e.listed) continue;
            shape.push_back({e.index, e.sub, static_cast<int8_t>(e.group - 2), e.type, e.text, e.def, e.min, e.max, 0,
                             e.scaleBase, e.scaleFormat});
        }
        const std::string bytes = EncodeTable(shape);
        for (uint8_t k = 1; k <= 4; ++k)
            words_[k - 1] = static_cast<uint32_t>(
                crc32(k, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        PowerUp(0);
    }

    void PowerUp(uint64_t) override
    {
        for (uint8_t k = 1; k <= 4; ++k) drive_.Set(kHashIndex, k, words_[k - 1]);
    }

private:
    SimDrive& drive_;
    uint32_t words_[4] = {};
};

}  // namespace

std::unique_ptr<DriveService> MakeDictionaryHash(SimDrive& drive) { return std::make_unique<DictionaryHash>(drive); }

}  // namespace codrv::sim
