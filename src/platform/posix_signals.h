// The signals that would end the process where a write should just fail.
#pragma once

// Ignores SIGPIPE and SIGXFSZ for the rest of the process, so that a write to a reader that has
// gone away fails with EPIPE and one beyond the file-size limit with EFBIG: the run then still
// wipes the key, gives its message and logs its return.
void IgnoreWriteSignals() noexcept;
