#pragma once
// Raw deflate of the blocks of one stream, so that blocks deflated apart (on several
// processors) join into one stream: each block is made by libdeflate, which deflates
// sheet text about three times as fast as zlib into a smaller output, then made a
// block that does not end the stream and ends on a byte boundary (where its last block
// starts is found by walking its codes, which writes nothing). zlib stays for the parts
// the zip library writes itself.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TBlockDeflate {
 public:
  // ALevel on zlib's scale (0 stored ... 9 smallest).
  explicit TBlockDeflate(int ALevel);
  ~TBlockDeflate();
  TBlockDeflate(const TBlockDeflate&) = delete;
  TBlockDeflate& operator=(const TBlockDeflate&) = delete;

  // Deflates AIn into AOut (replaced). ALast ends the stream; every other block ends
  // on a byte boundary without ending it, as a sync flush does. Its matches never
  // reach before AIn, so the block may follow any other. Raises EPackageError when a
  // deflater fails.
  void Run(std::string_view AIn, bool ALast, std::string& AOut);

 private:
  struct TState;
  std::unique_ptr<TState> F;
};

// The CRC-32 of zip entries (that of zlib), continued from ACrc.
uint32_t ZipCrc32(std::string_view AData, uint32_t ACrc = 0);
