// Checked as if the BER reader compiled it: the reader's walk sits above the BER reader, so the
// include check must refuse this file. It is never compiled.
#include "p12/reader/pkcs12_walk.h"
