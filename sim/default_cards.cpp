// The field and slots a new simulated reader starts with.
#include "at_tags.h"
#include "cpu_card.h"
#include "families.h"
#include "reader.h"
#include "sam_slots.h"
#include "srix4k_tag.h"

namespace kq::sim {

void add_default_cards(Reader& r) {
    r.field.add<CpuCard>();
    r.field.add<TypeBCard>();
    r.field.add<Srix4kTag>();
    r.field.add<At88rf020Tag>();
    r.field.add<At080Tag>();
    auto& slots = r.part<SamSlots>();
    slots.insert(2);
    slots.cpu_slot.emplace();
    slots.cpu_slot->atr = {0x3B, 0x68, 0x00, 0x00, 'K', 'Q', '-', 'C', 'P', 'U', 0x90, 0x00};
}

}  // namespace kq::sim
