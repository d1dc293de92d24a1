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

    // Takes every card out of the field and keeps it aside, as a hand lifting the cards off
    // the reader; put_back() brings them back in their order (their memories kept).
    void take_out() {
        for (auto& c : cards_) aside_.push_back(std::move(c));
        cards_.clear();
    }
    void put_back() {
        for (auto& c : aside_) cards_.push_back(std::move(c));
        aside_.clear();
    }
    bool cards_aside() const { return !aside_.empty(); }

  private:
    std::vector<std::unique_ptr<Card>> cards_;
    std::vector<std::unique_ptr<Card>> aside_;
};

}  // namespace kq::sim
