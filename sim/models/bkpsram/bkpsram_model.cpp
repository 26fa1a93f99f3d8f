#include "bkpsram_model.h"

#include "board/models.h"

#include <cstring>
#include <memory>

namespace sim {

namespace {
std::unique_ptr<BkpsramModel> instance;
}

BkpsramModel::BkpsramModel() : data_(state_file("bkpsram.bin", kSize, 0x00)) {
    map(kBase, kSize, this, "bkpsram");
}

uint32_t BkpsramModel::read(uint32_t offset, unsigned size) {
    uint32_t value = 0;
    std::memcpy(&value, data_ + offset, size);
    return value;
}

void BkpsramModel::write(uint32_t offset, uint32_t value, unsigned size) {
    std::memcpy(data_ + offset, &value, size);
}

uint8_t* BkpsramModel::memory(uint32_t offset) {
    return offset < kSize ? data_ + offset : nullptr;
}

BkpsramModel* bkpsram_model() {
    return instance.get();
}

void install_bkpsram() {
    instance = std::make_unique<BkpsramModel>();
}

} // namespace sim
