// Runs a fuzz target's entry point over saved inputs, so that the seeds (and any
// input once found faulty and kept there) are checked by the ordinary build. Each
// argument is a file or a folder of files; the empty input runs first, as the fuzzer
// runs it. A fault in the target aborts the program, which fails the test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunOne(const std::string& AData) {
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<uint8_t> buf(AData.begin(), AData.end());
  LLVMFuzzerTestOneInput(buf.data(), buf.size());
}

bool RunFile(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", APath.c_str());
    return false;
  }
  RunOne(std::string(std::istreambuf_iterator<char>(in), {}));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  RunOne("");
  int count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const auto& f : files) {
      ok = RunFile(f) && ok;
      ++count;
    }
  }
  std::printf("replayed %d inputs and the empty one\n", count);
  return ok ? 0 : 1;
}
