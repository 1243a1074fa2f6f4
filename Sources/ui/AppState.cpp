#include "ui/AppState.h"

namespace tavelo {

int AppState::subscribe(Observer observer) {
  int token = nextToken_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void AppState::unsubscribe(int token) { observers_.erase(token); }

void AppState::notify() {
  // A copy, so that an observer may unsubscribe itself while being notified.
  auto observers = observers_;
  for (auto& [token, observer] : observers) observer();
}

}  // namespace tavelo
