// Feature report length from a HID report descriptor, as Windows reports
// FeatureReportByteLength: the longest feature report plus its report ID byte.
#pragma once

#include <cstdint>
#include <span>

namespace kq::platform {

// Sums Report Size x Report Count bits of the Feature items per report ID and returns the
// largest total in whole bytes plus one; 0 when the descriptor has no feature report.
uint16_t feature_report_length(std::span<const uint8_t> descriptor);

}  // namespace kq::platform
