// The parameter-set loader: a parameter set read from a ".unpx" file on its way into a device. It
// compares the set with the target device's dictionary (unselecting what must not or cannot be
// written, and listing the differences) and writes the selected values with a value uploader.
// Used by the parameter load window, the quick load, the programmers' smart mode and the group
// operations; all its messages go to the sink given at construction.
//
//   TParamsUploader set(path, sink, false);          // read; set.Result() tells whether usable
//   set.Compare(deviceCopy, node, false, true, false);
//   set.StartUpload(onProgress, onEnd);              // to the node compared, which must be current
//                                                    // and still the device compared
//   ... IsBusy() / the end callback; UploaderMessages(), DifferingValues()
//
// GUI thread only. While IsBusy(), the selection and the image are the uploader's: callers leave
// them alone (Compare refuses then).
#pragma once

#include "canopen/DeviceHold.h"
#include "paramsets/OdUploader.h"
#include "paramsets/ParamsFile.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// "Устройство (узел <n>) больше не доступно: выполните сравнение заново", translated: an upload
// refused because the device compared with has gone.
std::string ComparedDeviceGoneText(int node);

class TParamsUploader {
public:
    // Reads the file by the parameter-set reading rule; failures go to the sink (and, unless
    // `quiet`, a file that does not open to a box). allowProtected: Master-only elements keep their
    // marks whatever the access level (the quick load and the programmers pass true, the load window
    // false).
    TParamsUploader(const std::filesystem::path& file, MessageSink sink, bool allowProtected, bool quiet = false);
    // Stops a running upload before anything else goes.
    ~TParamsUploader();
    TParamsUploader(const TParamsUploader&) = delete;
    TParamsUploader& operator=(const TParamsUploader&) = delete;

    // True after a successful read, a completed Compare and a started upload; each clears it first.
    bool Result() const { return result_; }

    // The image read from the file and its selection, one bit per element in absolute order (for
    // the windows that show it as a check tree).
    TNodeRecord& Image() { return image_; }
    const TNodeRecord& Image() const { return image_; }
    CheckedVector& Checked() { return checked_; }

    // Compares the selected elements with a copy of the target device's dictionary (made on the
    // GUI thread; `deviceNode` is its node) and unselects the ones rejected: missing in the device,
    // Master-only below the Master levels (unless allowed), of another format or text number, the
    // objects of the device's services and the program's commands (ServiceObjects.h), the objects
    // that are never loaded (node number, bit rate, driver command, clock, group list), and what the
    // device lists read-only although the file has it writable.
    // Headers of objects are unselected without a word. The messages go to the sink. False, doing
    // nothing, while an upload runs. `deviceHold`: the device the copy was taken from (when it was
    // made earlier); without it the node's device now.
    bool Compare(const TNodeRecord& deviceOd, int deviceNode, bool ignoreTextNumbers, bool ignoreAccessBits,
                 bool allowProtected, const DeviceHold* deviceHold = nullptr);
    // The node of the last Compare (-1 before).
    int ComparedNode() const { return comparedNode_; }
    // The elements (absolute indices in the image) the last Compare unselected because the device
    // lists them read-only while the file has them as parameters.
    const std::vector<int32_t>& ReadOnlyRefused() const { return readOnlyRefused_; }

    // Writes the selected values into the current node: refused (message to the sink, false)
    // without a ready current node, before a Compare, when the current node is not the one
    // compared, and when the node left the network or restarted as another device since the copy
    // compared with was taken. A running upload is stopped and a new one started.
    bool StartUpload(TodUploader::ProgressCallback onProgress, TodUploader::EndCallback onEnd);
    // True from a started upload until it has ended.
    bool IsBusy() const { return uploader_ && !uploader_->Ended(); }

    // The last upload's messages and the elements it gave up because their read-back kept
    // differing; null before the first upload.
    const std::vector<std::string>* UploaderMessages() const { return uploader_ ? &uploader_->Messages() : nullptr; }
    const int32_t* DifferingValues() const { return uploader_ ? &uploader_->DifferingValues() : nullptr; }
    TodUploader* Uploader() { return uploader_.get(); }

    // Tests and benchmarks step the upload themselves (TodUploader::TimerCalc) instead of its timer.
    void StepManually(bool manual) { manualSteps_ = manual; }

private:
    bool result_ = false;
    TNodeRecord image_;
    CheckedVector checked_;
    MessageSink sink_;
    int comparedNode_ = -1;
    DeviceHold comparedHold_;
    std::vector<int32_t> readOnlyRefused_;
    bool manualSteps_ = false;
    std::unique_ptr<TodUploader> uploader_;
};
