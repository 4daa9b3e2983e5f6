#pragma once
// The audio file output of a capture session: it creates the recording file,
// writes the device's audio into it in the chosen format while the session
// captures, and tells its delegate when writing started and when the output
// finished, the way the system's file output does.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "native_dictation/audio_file_writer.h"
#include "native_dictation/capture_driver.h"

namespace quendle::qn {

// Why an output finished other than cleanly.
struct OutputError {
    std::string text;
    // The input went away, but what was recorded up to then is a complete
    // file (the system's "recording successfully finished" flag).
    bool finished_successfully = false;
};

class FileOutputDelegate {
  public:
    virtual ~FileOutputDelegate() = default;
    virtual void output_started() = 0;
    // Exactly once per recording; after output_started when both come.
    virtual void output_finished(const std::optional<OutputError>& error) = 0;
};

class FileOutput final : public CaptureSink, public std::enable_shared_from_this<FileOutput> {
  public:
    explicit FileOutput(RecordingFileDriver& files) : files_(files) {}
    ~FileOutput() override;

    // Creates `path` and starts recording into it through `session`. A file
    // that cannot be created or begun finishes the output at once, with an error.
    void start_recording(CaptureSession& session, const std::string& path, RecordingFileType type,
                         std::weak_ptr<FileOutputDelegate> delegate);
    // Recording was asked for and the output has not finished.
    bool recording();
    // Asks the session to end the recording; the finish comes later.
    void stop_recording();

    void device_audio(const DeviceAudio& audio) override;
    void finish_now(bool input_lost) override;

  private:
    enum class State { idle, recording, stopping, finished };
    // Ends the output (with mu_ held): completes the file when `complete`,
    // closes it and tells the delegate.
    void finish_locked(std::optional<OutputError> error, bool complete);

    RecordingFileDriver& files_;
    std::mutex mu_;  // held while a callback runs, so the delegate hears them in order
    State state_ = State::idle;
    bool started_ = false;
    int fd_ = -1;
    CaptureSession* session_ = nullptr;
    std::unique_ptr<AudioFileWriter> writer_;
    std::weak_ptr<FileOutputDelegate> delegate_;
};

}  // namespace quendle::qn
