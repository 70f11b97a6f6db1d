// A simulated drive's dictionary as its device model file describes it (format in
// driver/README.md): every element with its type word, limits, initial value and the simple
// dynamics that make live values move.
#pragma once

#include "../DictTable.h"

#include <cstdint>
#include <map>
#include <pugixml.hpp>
#include <memory>
#include <string>
#include <vector>

namespace codrv::sim {

// Reads an XML file of the simulated network (bounded in size) and returns its root element of
// that name; the empty node with the reason in error otherwise.
pugi::xml_node LoadXml(pugi::xml_document& doc, const std::string& path, const char* rootName, std::string& error);

struct ModelElement {
    uint16_t index = 0;
    uint8_t sub = 0;
    uint16_t type = 0;
    uint8_t size = 4;        // bytes on the wire
    bool writable = false;
    bool listed = true;      // served in the dictionary table
    bool enforceLimits = false;
    bool isFloat = false;
    int32_t def = 0, min = 0, max = 0, value = 0;
    uint16_t text = 0;
    int group = 0;
    int16_t scaleBase = 0;
    uint16_t scaleFormat = 0;
    int parent = -1;         // bit field: the element holding the word, -1 for other kinds
    int shift = 0, width = 0;

    enum class Dyn { None, Follow, Counter, Clock };
    Dyn dyn = Dyn::None;
    int source = -1;         // Follow: element followed, -1 for none (the offset alone)
    double gain = 1.0, offset = 0.0, tau = 0.0, noise = 0.0, rate = 0.0;
    bool absSource = false;
};

struct BootloaderSettings;

struct DeviceModel {
    std::string name;
    uint32_t responseUs = 150;  // time the drive takes to answer an SDO frame
    uint32_t nvMs = 300;        // time a non-volatile-memory command runs
    uint16_t triggerIndex = 0;  // the recorder's trigger object (subindexes 1-7), 0 = none
    // The recorder (objects 0x5150 and 0x5151, when the model has them): 32-bit samples instead of
    // 16-bit ones, and the buffer fetched by block transfer.
    bool recorder32 = false;
    bool recorderBlock = false;
    std::vector<ModelElement> elements;  // index, then sub-index order
    std::map<uint32_t, int> lookup;      // (index << 8) | sub -> position
    // The resident bootloader the model's <bootloader> element describes; none without one.
    std::shared_ptr<const BootloaderSettings> bootloader;
    // The node the CAN bootloader brings up when the activation frame revives a drive of this
    // model whose firmware does not start: the model can_prog.xml with this model's bootloader.
    // None for a model without bootloader, or when the network found no can_prog.xml.
    std::shared_ptr<const DeviceModel> canProgrammer;
    // This model is such a programmer node: in its bootloader it answers its whole dictionary.
    bool programmerNode = false;

    int Find(uint16_t index, uint8_t sub) const;
    // Loads and checks a model file; error names the file and the element at fault.
    static std::shared_ptr<const DeviceModel> Load(const std::string& path, std::string& error);
};

}  // namespace codrv::sim
