/*
 * Converts Photoshop resource blocks and IIM datasets between bytes and structs, and builds
 * datasets from the fields to be written. Both parsers are all or nothing: one malformed entry
 * returns an error and drops what was read before it. The two layers are separate here, so the IIM
 * functions take bare dataset bytes and do not search resources for them. Numbers are big-endian
 * in both formats.
 */
#include "vyn/iim.hpp"

#include <algorithm>

#include <openssl/evp.h>

#include "vyn/tag_table.hpp"

namespace vyn {
namespace {

std::uint8_t byte_at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }
std::uint32_t be16(std::string_view b, std::size_t i) {
  return (std::uint32_t(byte_at(b, i)) << 8) | byte_at(b, i + 1);
}
std::uint32_t be32(std::string_view b, std::size_t i) {
  return (be16(b, i) << 16) | be16(b, i + 2);
}
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Sort rank inside a record: 1:90 before everything else.
int rank(const IimDataset& d) { return (d.record == 1 && d.dataset == 90) ? -1 : d.dataset; }

} // namespace

Expected<std::vector<ImageResource>> parse_photoshop_irb(std::string_view b) {
  if (b.size() < 14 || b.substr(0, 14) != kPhotoshopSignature) return Error{"psir-header"};
  std::vector<ImageResource> out;
  std::size_t at = 14;
  while (at < b.size()) {
    // Twelve bytes is the smallest resource: signature 4, id 2, empty name with its padding 2,
    // size 4. This also keeps p within the data for the name check below.
    if (b.size() - at < 12 || b.substr(at, 4) != "8BIM") return Error{"psir-parse"};
    ImageResource r;
    r.id = static_cast<std::uint16_t>(be16(b, at + 4));
    std::size_t name_len = byte_at(b, at + 6);
    std::size_t p = at + 7;
    if (name_len > b.size() - p) return Error{"psir-parse"};
    r.name = to_bytes(b.substr(p, name_len));
    p += name_len;
    // An empty name is followed by one padding byte; "abc" makes four bytes with its length and
    // needs none.
    if ((name_len + 1) % 2 != 0) ++p; // length byte and name take an even count
    // Skipping the padding can put p one past the end, so that is tested before the subtraction,
    // which would wrap.
    if (p > b.size() || b.size() - p < 4) return Error{"psir-parse"};
    std::size_t size = be32(b, p);
    p += 4;
    if (size > b.size() - p) return Error{"psir-parse"};
    r.data = to_bytes(b.substr(p, size));
    p += size;
    // The padding after odd-sized data may be missing at the very end.
    if (size % 2 != 0 && p < b.size()) ++p;
    out.push_back(std::move(r));
    at = p;
  }
  return out;
}

Expected<std::vector<IimDataset>> parse_iim_datasets(std::string_view b) {
  std::vector<IimDataset> out;
  std::size_t at = 0;
  while (at < b.size()) {
    // A dataset header is 0x1C, record, dataset number and a two-byte length. Stray bytes after
    // the last dataset, padding included, fail here.
    if (b.size() - at < 5 || byte_at(b, at) != 0x1C) return Error{"iim-parse"};
    std::size_t len = be16(b, at + 3);
    // The top bit marks the extended form, where the other bits give the size of a longer length
    // field; it is refused.
    if (len & 0x8000) return Error{"iim-extended"};
    if (len > b.size() - at - 5) return Error{"iim-parse"};
    out.push_back({byte_at(b, at + 1), byte_at(b, at + 2), to_bytes(b.substr(at + 5, len))});
    at += 5 + len;
  }
  return out;
}

// Precondition: names of at most 255 bytes, as the length is stored in one byte. Odd data is
// padded even in the last resource, so parsing and rewriting can add a byte.
Bytes write_photoshop_irb(const std::vector<ImageResource>& resources) {
  std::size_t size = 64 + 16 * resources.size();
  for (const auto& r : resources)
    size += r.name.size() + r.data.size();
  Bytes out(kPhotoshopSignature.begin(), kPhotoshopSignature.end());
  out.reserve(size);
  for (const auto& r : resources) {
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    put16(out, r.id);
    out.push_back(static_cast<std::uint8_t>(r.name.size()));
    out.insert(out.end(), r.name.begin(), r.name.end());
    if (r.name.size() % 2 == 0) out.push_back(0);
    put32(out, static_cast<std::uint32_t>(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
    if (r.data.size() % 2 != 0) out.push_back(0);
  }
  return out;
}

// Each length must stay below 0x8000 for parse_iim_datasets to read the result back.
Bytes write_iim_datasets(const std::vector<IimDataset>& datasets) {
  std::size_t size = 0;
  for (const auto& d : datasets)
    size += 5 + d.data.size();
  Bytes out;
  out.reserve(size);
  for (const auto& d : datasets) {
    out.insert(out.end(), {0x1C, d.record, d.dataset});
    put16(out, static_cast<std::uint32_t>(d.data.size()));
    out.insert(out.end(), d.data.begin(), d.data.end());
  }
  return out;
}

// Orders by record, then dataset, with 1:90 leading record 1. The sort must be stable so that
// repeated datasets, such as several 2:25 keywords, keep their order.
void sort_iim_datasets(std::vector<IimDataset>& datasets) {
  std::stable_sort(datasets.begin(), datasets.end(), [](const IimDataset& a, const IimDataset& b) {
    if (a.record != b.record) return a.record < b.record;
    return rank(a) < rank(b);
  });
}

Bytes md5_digest(std::string_view bytes) {
  // EVP_Digest writes through the pointer without growing the vector, so the 16 bytes of an MD5
  // digest must exist beforehand.
  Bytes out(16);
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_md5(), nullptr);
  out.resize(len);
  return out;
}

// Makes record 2 datasets in field order, one for each list item; fields with no IIM twin are
// skipped. Ready-made items are preferred for a repeatable list, and otherwise the converted value
// is split.
std::vector<IimDataset> iim_field_datasets(const std::vector<WriteField>& fields) {
  std::vector<IimDataset> out;
  for (const auto& f : fields) {
    const IimTwin* twin = iim_twin(f.tag);
    if (!twin) continue;
    std::string value = iim_date_from_xmp(f.tag, f.value);
    const bool list = twin->repeatable && f.list;
    for (std::string_view item :
         list && !f.items.empty() ? field_list_items(f, true) : split_list_value(value, list)) {
      if (item.size() > twin->max_length) {
        // With a limit of 32, if byte 32 is the second byte of "é", cut drops to 31 and the whole
        // character goes. item[cut] exists because the item is longer than the limit.
        std::size_t cut = twin->max_length;
        // Never end inside a UTF-8 character: back up over continuation bytes.
        while (cut > 0 && (static_cast<std::uint8_t>(item[cut]) & 0xC0) == 0x80)
          --cut;
        item = item.substr(0, cut);
      }
      // A blank value therefore yields no dataset, not an empty one.
      if (item.empty()) continue;
      out.push_back({2, twin->dataset, to_bytes(item)});
    }
  }
  return out;
}

} // namespace vyn
