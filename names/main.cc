/*
 * Starts gatetally-names: run_tool passes the arguments and streams to run_names, over the
 * platform's file operations and null lock operations.
 */
#include <cstdio>

#include "names/names.h"
#include "tools/tool_main.h"

int main(int argc, char** argv) {
  return run_tool(argc, argv, "gatetally-names",
                  [](int n, const char* const* args, ToolOutput& out, std::FILE* err) {
                    return run_names(n, args, out, err, platform_file_ops(), nullptr);
                  });
}
