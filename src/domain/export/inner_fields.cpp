/*
 * Reads the descriptive texts out of a decoded metadata object and keeps the object beside them.
 * Lookups yield string members only; read then decides per field whether a missing one becomes an
 * empty string or stays absent.
 */
#include "domain/export/inner_fields.h"

#include <utility>

#include "domain/capture/device_gps_reading.h"

namespace sigilmark::package {

std::optional<std::string> innerText(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

InnerFields InnerFields::read(Json object) {
  InnerFields fields;
  // The GPS pair only counts through the device reading's rules.
  const auto reading = capture::DeviceGpsReading::tryParse(innerText(object, "gps_latitude"),
                                                           innerText(object, "gps_longitude"));
  if (reading) {
    fields.gpsLatitude = reading->latitude;
    fields.gpsLongitude = reading->longitude;
  }
  fields.title = innerText(object, "title").value_or("");
  fields.description = innerText(object, "description").value_or("");
  fields.senderName = innerText(object, "sender_name");
  // Moved last, because the lookups above still read from object.
  fields.innerMeta = std::move(object);
  return fields;
}

}  // namespace sigilmark::package
