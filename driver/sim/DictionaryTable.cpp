// The dictionary table of a simulated drive (object 0x2601.00, a read-only domain): every listed
// element of its model with the value it has when the table is read (format in driver/README.md).
#include "DriveServices.h"
#include "SimDrive.h"

namespace codrv::sim {

namespace {

class DictionaryTable : public DriveService {
public:
    explicit DictionaryTable(SimDrive& drive) : drive_(drive) { drive.Claim(*this, kDictTableIndex, 0); }

    std::error_code Read(uint16_t, uint8_t, std::string& bytes) override
    {
        std::vector<DictRecord> records;
        const auto& els = drive_.Model().elements;
        for (size_t i = 0; i < els.size(); ++i) {
            const ModelElement& e = els[i];
            if (!e.listed) continue;
            records.push_back({e.index, e.sub, static_cast<int8_t>(e.group - 2), e.type, e.text, e.def, e.min, e.max,
                               static_cast<int32_t>(drive_.WireValue(static_cast<int>(i))), e.scaleBase,
                               e.scaleFormat});
        }
        bytes = EncodeTable(records);
        return {};
    }

private:
    SimDrive& drive_;
};

}  // namespace

std::unique_ptr<DriveService> MakeDictionaryTable(SimDrive& drive) { return std::make_unique<DictionaryTable>(drive); }

}  // namespace codrv::sim
