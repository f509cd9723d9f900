#include "app/run.h"
#include "gatetally_version.h"

// The counter prints nothing and takes every argument as a door id, so the
// version it carries is found in the file itself (strings gatetally).
extern const char GATETALLY_VERSION_MARK[];
const char GATETALLY_VERSION_MARK[] = "gatetally " GATETALLY_VERSION_TEXT;

int main(int argc, char** argv) { return run(argc, argv); }
