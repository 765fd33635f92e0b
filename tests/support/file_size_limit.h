// A host write that comes out short and then fails, as on a full disk, made
// by the kernel itself: while a FileSizeLimit stands, no file of this process
// grows past `bytes` (RLIMIT_FSIZE). A write that crosses the limit puts the
// bytes before it and returns short; the next one fails with EFBIG. SIGXFSZ,
// which would end the process, is ignored meanwhile.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit now = before_;
        now.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Files may grow again from here on.
    void lift() {
        if (lifted_) return;
        lifted_ = true;
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, handler_);
    }

private:
    rlimit before_{};
    void (*handler_)(int) = SIG_DFL;
    bool lifted_ = false;
};
