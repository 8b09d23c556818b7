// Standard output pointed at a descriptor for the length of a test step, so that code writing to
// "-" can be seen writing into a pipe or a file of the test's choice.
#pragma once

class StandardOutputRedirect {
public:
    // Flushes what stdout holds, then makes descriptor 1 a copy of target, which it closes.
    explicit StandardOutputRedirect(int target);
    StandardOutputRedirect(const StandardOutputRedirect&) = delete;
    StandardOutputRedirect& operator=(const StandardOutputRedirect&) = delete;
    ~StandardOutputRedirect() { restore(); }

    // Flushes stdout into the target and puts the original descriptor 1 back; only the first
    // call does anything.
    void restore();

private:
    int saved_ = -1;
};
