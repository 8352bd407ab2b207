// Numbers stored as bytes, in either order. The pointer forms read and
// write exactly the bytes named and are for fields of a buffer whose size
// the caller checked; TByteView checks every read against its end.
#ifndef TARVOPALM_BYTES_H
#define TARVOPALM_BYTES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Bytes {

constexpr uint16_t ReadLittleEndian16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t ReadLittleEndian32(const uint8_t* p) noexcept {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
constexpr uint16_t ReadBigEndian16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t ReadBigEndian32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

inline void WriteLittleEndian16(uint8_t* p, uint16_t value) noexcept {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void WriteLittleEndian32(uint8_t* p, uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void WriteBigEndian32(uint8_t* p, uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

constexpr std::array<uint8_t, 4> LittleEndian32(uint32_t value) noexcept {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// Appends value's low count bytes (1 to 4), most significant first.
inline void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A bounds-checked view of bytes someone else owns: a read that would
// reach past the end gives 0 or nothing.
class TByteView {
public:
  constexpr TByteView(const uint8_t* bytes, std::size_t size) noexcept : m_bytes(bytes), m_size(size) {}

  constexpr std::size_t Size() const noexcept { return m_size; }
  constexpr bool Has(std::size_t offset, std::size_t count) const noexcept {
    return offset <= m_size && count <= m_size - offset;
  }

  // The unsigned number of count bytes (1 to 4) at offset, most
  // significant first.
  constexpr uint32_t BigEndian(std::size_t offset, std::size_t count) const noexcept {
    uint32_t value = 0;
    if (!Has(offset, count)) return 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | m_bytes[offset + i];
    return value;
  }

  std::vector<uint8_t> Copy(std::size_t offset, std::size_t count) const {
    if (!Has(offset, count)) return {};
    return std::vector<uint8_t>(m_bytes + offset, m_bytes + offset + count);
  }

private:
  const uint8_t* m_bytes;
  std::size_t m_size;
};

}  // namespace Bytes

#endif
