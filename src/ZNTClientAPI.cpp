#include "ZNTClientAPI.h"

// Out of line so that this object file holds the constructors, the
// assignments and the virtual table that the programs export.

const std::uint8_t ZNTClientAPI::CARD_TYPE_IDCARD = 1;
const std::uint8_t ZNTClientAPI::CARD_TYPE_14443A = 2;

ZNTClientAPI::ZNTClientAPI() = default;
ZNTClientAPI::ZNTClientAPI(const ZNTClientAPI &) = default;
ZNTClientAPI::ZNTClientAPI(ZNTClientAPI &&) = default;
ZNTClientAPI &ZNTClientAPI::operator=(const ZNTClientAPI &) { return *this; }
ZNTClientAPI &ZNTClientAPI::operator=(ZNTClientAPI &&) { return *this; }
