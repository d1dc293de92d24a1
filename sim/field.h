// The cards and tags in the reader's field: objects with their own state machines.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kq::sim {

class Card {
  public:
    virtual ~Card() = default;
    // One line a person can read: the card's kind and identifiers.
    virtual std::string describe() const = 0;
};

class Field {
  public:
    template <class T, class... Args>
    T& add(Args&&... args) {
        auto card = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *card;
        cards_.push_back(std::move(card));
        return ref;
    }
    // Every card of type T, in the order they entered the field.
    template <class T>
    std::vector<T*> all() const {
        std::vector<T*> out;
        for (const auto& c : cards_)
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        return out;
    }
    // Takes every card of type T out of the field.
    template <class T>
    void remove_all() {
        std::erase_if(cards_, [](const auto& c) { return dynamic_cast<T*>(c.get()) != nullptr; });
    }
    const std::vector<std::unique_ptr<Card>>& cards() const { return cards_; }
    void clear() { cards_.clear(); }

  private:
    std::vector<std::unique_ptr<Card>> cards_;
};

}  // namespace kq::sim
