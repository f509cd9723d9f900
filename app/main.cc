#include "app/run.h"
#include "gatetally_version.h"

// The version it carries is also found in the file itself (strings
// gatetally), without running it.
extern const char GATETALLY_VERSION_MARK[];
const char GATETALLY_VERSION_MARK[] = "gatetally " GATETALLY_VERSION_TEXT;

int main(int argc, char** argv) { return run(argc, argv, platform_file_ops()); }
