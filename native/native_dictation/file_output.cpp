/*
 * Moves one recording through idle, recording, stopping and finished, and never back, so an output
 * serves a single recording. Audio from the session goes to the writer until a stop request, a
 * failure or the session's finish ends it. The delegate is called with mu_ held, so it must not
 * call back into the output.
 */
#include "native_dictation/file_output.h"

namespace quendle::qn {

FileOutput::~FileOutput() {
    // Still open only when the output never finished; finish_locked leaves -1 behind.
    if (fd_ >= 0) files_.close(fd_);
}

void FileOutput::start_recording(CaptureSession& session, const std::string& path,
                                 RecordingFileType type,
                                 std::weak_ptr<FileOutputDelegate> delegate) {
    {
        std::lock_guard lock(mu_);
        if (state_ != State::idle) return;
        delegate_ = std::move(delegate);
        session_ = &session;
        state_ = State::recording;
        auto fd = files_.create(path);
        if (!fd) {
            finish_locked(OutputError{"could not create " + path + ": " + fd.error()}, false);
            return;
        }
        fd_ = fd.value();
        writer_ = type == RecordingFileType::wav ? make_wav_writer(files_, fd_)
                                                 : make_m4a_writer(files_, fd_);
        if (auto begun = writer_->begin(); !begun) {
            finish_locked(OutputError{begun.error()}, false);
            return;
        }
    }
    // Outside the lock: the session may hand over its first audio right here.
    session.start_capture(shared_from_this());
}

bool FileOutput::recording() {
    std::lock_guard lock(mu_);
    return state_ == State::recording;
}

void FileOutput::stop_recording() {
    CaptureSession* session;
    {
        std::lock_guard lock(mu_);
        if (state_ != State::recording) return;
        state_ = State::stopping;
        session = session_;
    }
    // Called without mu_, because the session answers through finish_now, which takes it.
    session->request_finish();
}

void FileOutput::device_audio(const DeviceAudio& audio) {
    std::lock_guard lock(mu_);
    // Audio that arrives after a stop request is not part of the recording.
    if (state_ != State::recording) return;
    if (auto appended = writer_->append(audio); !appended) {
        finish_locked(OutputError{appended.error()}, false);
        return;
    }
    // The start is reported only once the writer has accepted a first buffer.
    if (!started_) {
        started_ = true;
        if (auto delegate = delegate_.lock()) delegate->output_started();
    }
}

void FileOutput::finish_now(bool input_lost) {
    std::lock_guard lock(mu_);
    // A repeated finish, or one after a failed write, stops here, so the delegate hears one
    // finish.
    if (state_ != State::recording && state_ != State::stopping) return;
    std::optional<OutputError> error;
    if (input_lost) error = OutputError{"the input device went away", true};
    finish_locked(std::move(error), true);
}

void FileOutput::finish_locked(std::optional<OutputError> error, bool complete) {
    state_ = State::finished;
    if (complete && writer_) {
        // A file that could not be completed outranks a lost input, whose error would still claim
        // success.
        if (auto done = writer_->finish(); !done) error = OutputError{done.error()};
    }
    writer_.reset();
    // The close comes first in the condition so that it happens whatever the error. Its failure
    // replaces no error or a "finished successfully" one, but not an earlier real failure.
    if (fd_ >= 0 && !files_.close(std::exchange(fd_, -1)) &&
        (!error || error->finished_successfully))
        error = OutputError{"could not close the recording file"};
    if (auto delegate = delegate_.lock()) delegate->output_finished(error);
}

}  // namespace quendle::qn
