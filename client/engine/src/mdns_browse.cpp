#include "quorvanta/engine/mdns_browse.hpp"

#include <algorithm>
#include <utility>

namespace quorvanta::engine::mdns {

std::optional<std::string> preferred_address(const std::vector<ServiceAddress>& addresses) {
  for (const auto& a : addresses) {
    if (a.is_ipv4) return a.text;
  }
  if (addresses.empty()) return std::nullopt;
  return addresses.front().text;
}

namespace {
void add_address(std::vector<ServiceAddress>& list, ServiceAddress address) {
  if (list.size() >= BrowseState::kMaxAddresses || std::ranges::find(list, address) != list.end()) return;
  list.push_back(std::move(address));
}
}  // namespace

BrowseState::BrowseState(std::string service_type, BrowseClock::duration requery_interval)
    : service_type_(std::move(service_type)), requery_interval_(requery_interval) {}

void BrowseState::remember(const ResourceRecord& record) {
  const std::string key = name_key(record.name);
  const bool known = spelled_.contains(key);
  if (!known && spelled_.size() >= kMaxNames) return;
  if (!known) spelled_.emplace(key, record.name);
  if (const auto* srv = std::get_if<SrvData>(&record.data)) {
    srv_[key] = *srv;
  } else if (const auto* txt = std::get_if<TxtData>(&record.data)) {
    txt_[key] = *txt;
  } else if (const auto* v4 = std::get_if<Ipv4Data>(&record.data)) {
    add_address(addresses_[key], ServiceAddress{true, address_text(v4->address)});
  } else if (const auto* v6 = std::get_if<Ipv6Data>(&record.data)) {
    add_address(addresses_[key], ServiceAddress{false, address_text(v6->address)});
  }
}

std::optional<ResolvedService> BrowseState::try_resolve(const std::string& instance) const {
  const auto srv = srv_.find(instance);
  const auto txt = txt_.find(instance);
  if (srv == srv_.end() || txt == txt_.end()) return std::nullopt;
  const auto addresses = addresses_.find(name_key(srv->second.target));
  if (addresses == addresses_.end() || addresses->second.empty()) return std::nullopt;
  return ResolvedService{spelled_.at(instance), srv->second.target, srv->second.port, addresses->second, txt->second};
}

std::vector<ServiceEvent> BrowseState::on_message(const Message& message) {
  std::vector<ServiceEvent> events;
  if (!message.is_response()) return events;
  const std::string type_key = name_key(service_type_);
  // Instances first, so records of an instance named later in the same
  // answer still count.
  for (const auto* section : {&message.answers, &message.additionals}) {
    for (const auto& record : *section) {
      // A record with TTL 0 says goodbye; a short browse simply ignores it.
      if (record.ttl == 0 || record.rr_class != kClassIn) continue;
      const auto* ptr = std::get_if<PtrData>(&record.data);
      if (ptr == nullptr || name_key(record.name) != type_key) continue;
      const std::string instance = name_key(ptr->target);
      if (instances_.contains(instance) || instances_.size() >= kMaxNames) continue;
      instances_.emplace(instance, Instance{});
      spelled_.try_emplace(instance, ptr->target);
      events.push_back({ServiceEventKind::ServiceFound, service_type_, ptr->target, std::nullopt});
    }
  }
  for (const auto* section : {&message.answers, &message.additionals}) {
    for (const auto& record : *section) {
      if (record.ttl == 0 || record.rr_class != kClassIn) continue;
      remember(record);
    }
  }
  for (auto& [key, instance] : instances_) {
    if (instance.resolved) continue;
    if (auto resolved = try_resolve(key)) {
      instance.resolved = true;
      events.push_back({ServiceEventKind::ServiceResolved, service_type_, resolved->instance, std::move(resolved)});
    }
  }
  return events;
}

std::vector<Question> BrowseState::follow_up_questions(BrowseClock::time_point now) {
  std::vector<Question> questions;
  const auto due = [&](const std::string& key) {
    const auto last = last_asked_.find(key);
    if (last != last_asked_.end() && now - last->second < requery_interval_) return false;
    last_asked_[key] = now;
    return true;
  };
  for (const auto& [key, instance] : instances_) {
    if (instance.resolved) continue;
    const bool has_srv = srv_.contains(key);
    const bool has_txt = txt_.contains(key);
    if (!has_srv || !has_txt) {
      if (due(key)) {
        if (!has_srv) questions.push_back({spelled_.at(key), kTypeSrv, false});
        if (!has_txt) questions.push_back({spelled_.at(key), kTypeTxt, false});
      }
      continue;
    }
    const std::string& host = srv_.at(key).target;
    const std::string host_key = name_key(host);
    const auto addresses = addresses_.find(host_key);
    if ((addresses == addresses_.end() || addresses->second.empty()) && due(host_key)) {
      questions.push_back({host, kTypeA, false});
      questions.push_back({host, kTypeAaaa, false});
    }
  }
  return questions;
}

}  // namespace quorvanta::engine::mdns
