// Raw deflate streams made to join one another, so that a page's bands can each be deflated
// alone by libdeflate (which always ends a stream with a final block) and written as one stream.
#pragma once

#include <cstdint>
#include <vector>

namespace host::io::detail {

// Turns one complete raw deflate stream into the start of a longer one: clears the final bit of
// its last block and ends it with an empty stored block, as zlib's sync flush does, so that the
// next stream follows on a byte boundary. The stream's blocks are walked to find the last one.
// False, with stream unchanged, unless stream is exactly one well-formed deflate stream that ends
// in its last byte.
bool EndWithSyncFlush(std::vector<uint8_t>& stream);

} // namespace host::io::detail
