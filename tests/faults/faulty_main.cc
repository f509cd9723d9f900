// Test helper: the counter, or gatetally-names when its own name holds
// "names", with every file-system call made through the test layer
// (fault_fs.h), following the plan in GATETALLY_FAULTS and recording each
// call in the file GATETALLY_FAULT_LOG names. The fault sweep and the
// situations that need a call to fail or to behave as on Windows install
// it in a host in place of the programs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/run.h"
#include "names/names.h"
#include "tests/faults/fault_fs.h"
#include "tools/tool_main.h"

int main(int argc, char** argv) {
  const char* plan = std::getenv("GATETALLY_FAULTS");
  const char* log = std::getenv("GATETALLY_FAULT_LOG");
  std::string why;
  if (!set_fault_plan(plan != nullptr ? plan : "", log != nullptr ? log : "", &why)) {
    std::fprintf(stderr, "gatetally_faulty: %s\n", why.c_str());
    return 2;
  }
  const char* slash = std::strrchr(argv[0], '/');
  const bool names = std::strstr(slash != nullptr ? slash + 1 : argv[0], "names") != nullptr;
  const int status =
      names ? run_tool(argc, argv, "gatetally-names",
                       [](int n, const char* const* args, ToolOutput& out, std::FILE* err) {
                         return run_names(n, args, out, err, fault_file_ops(), nullptr);
                       })
            : run(argc, argv, fault_file_ops());
  end_fault_plan();
  return status;
}
