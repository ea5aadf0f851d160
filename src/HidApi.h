// The hidapi calls that HIDDevice makes, behind a seam of our own so that
// tests can put an in-process fake reader in place of the library.
#pragma once

#include <cstddef>
#include <memory>

#include <hidapi.h>

class HidApi {
public:
    virtual ~HidApi() = default;

    // Same meaning and results as the hidapi functions of the same name.
    virtual hid_device *hid_open(unsigned short vendorId, unsigned short productId,
                                 const wchar_t *serialNumber) = 0;
    virtual int hid_get_serial_number_string(hid_device *dev, wchar_t *string, std::size_t maxlen) = 0;
    virtual int hid_read_timeout(hid_device *dev, unsigned char *data, std::size_t length,
                                 int milliseconds) = 0;
    virtual int hid_write(hid_device *dev, const unsigned char *data, std::size_t length) = 0;
    virtual void hid_close(hid_device *dev) = 0;
    // The attached devices with those ids, or nullptr; the list goes back to
    // hid_free_enumeration of the same API.
    virtual hid_device_info *hid_enumerate(unsigned short vendorId, unsigned short productId) = 0;
    virtual void hid_free_enumeration(hid_device_info *devices) = 0;

    // The API that newly made HID devices use: the library unless replaced.
    static std::shared_ptr<HidApi> current();
    // Replaces it (nullptr restores the library) and returns the previous one.
    // Devices made before keep the API they started with.
    static std::shared_ptr<HidApi> setCurrent(std::shared_ptr<HidApi> api);
};
