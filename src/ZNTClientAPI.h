// The agent's outward client interface. Both agent programs export this
// class (constructors, assignments, virtual table and the card-type
// constants) from their executable; nothing in the agent implements it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZNTClientAPI {
public:
    static const std::uint8_t CARD_TYPE_IDCARD;  // resident identity card
    static const std::uint8_t CARD_TYPE_14443A;  // ISO/IEC 14443 Type A card

    ZNTClientAPI();
    ZNTClientAPI(const ZNTClientAPI &other);
    ZNTClientAPI(ZNTClientAPI &&other);
    ZNTClientAPI &operator=(const ZNTClientAPI &other);
    ZNTClientAPI &operator=(ZNTClientAPI &&other);

    // Reader.
    virtual bool openDevice(const std::string &port, int baud) = 0;
    virtual bool openHidDevice(std::uint16_t vendorId, std::uint16_t productId) = 0;
    virtual void closeDevice() = 0;
    virtual bool isDeviceOpen() const = 0;
    virtual std::string getDeviceSerialNum() = 0;
    virtual std::string getFirmVersion() = 0;
    virtual std::string getSamId() = 0;
    virtual bool setSamId(const std::string &samId) = 0;
    virtual bool setClientKey(const std::uint8_t *key, std::size_t length) = 0;

    // Cloud service.
    virtual void setServer(const std::string &host, const std::string &port) = 0;
    virtual bool connectServer() = 0;
    virtual void disconnectServer() = 0;

    // Reading a card.
    virtual bool readCard(std::uint8_t cardType) = 0;
    virtual std::uint8_t getCardType() const = 0;
    virtual std::string getCardUid() const = 0;
    virtual std::string getName() const = 0;
    virtual std::string getSex() const = 0;
    virtual std::string getNation() const = 0;
    virtual std::string getBirth() const = 0;
    virtual std::string getAddress() const = 0;
    virtual std::string getIdNumber() const = 0;
    virtual std::string getAuthority() const = 0;
    virtual std::string getValidStart() const = 0;
    virtual std::string getValidEnd() const = 0;
    virtual std::vector<std::uint8_t> getPhoto() const = 0;
    virtual std::vector<std::uint8_t> getWltPhoto() const = 0;

    // Errors.
    virtual int getLastError() const = 0;
    virtual std::string getLastErrorText() const = 0;
};
