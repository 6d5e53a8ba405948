// The packer for the packed module format: a PE image in, its packed form
// out (header "SSM\0", the expanded size at offset 20, then the code stream).
#pragma once

#include <cstdint>
#include <vector>

// Packs size bytes with an optimal parse over the code table: the shortest
// code stream the format allows for the matches the search finds.
std::vector<uint8_t> SsmPack(const uint8_t* data, uint32_t size);
