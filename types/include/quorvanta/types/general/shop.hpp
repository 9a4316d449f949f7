// The cafe shop's products and product photos, as the server lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::general {

struct Product {
  std::optional<std::uint32_t> id;  // only products with an id can be ordered
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  float in_stock = 0;
  std::string name;
  std::optional<std::string> category;
  std::string unit;
  std::optional<std::string> barcode;
  std::int64_t sale_price = 0;  // minor currency units
  float vat = 0;
  std::string description;
  QV_RECORD(Product, id, created_at, updated_at, in_stock, name, category, unit, barcode, sale_price, vat, description)
};

struct ProductPhotoRef {
  std::uint32_t product_id = 0;
  std::string asset_id;
  std::string mime;
  std::string checksum;  // added to the image's address so a changed image is fetched anew
  QV_RECORD(ProductPhotoRef, product_id, asset_id, mime, checksum)
};

}  // namespace quorvanta::types::general
