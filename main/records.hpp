#pragma once
// The wire records of the JSON interface. Each member with a JSON key appears in its field table in
// member order, which is the order replies write them in. Lists start absent and go out as null until
// an element is appended: the front end relies on it. Records compare member by member.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tally {

struct loginInput {
    std::string Name;
    std::string Password;
    static constexpr auto json_fields() {
        return json::fields(json::field("name", &loginInput::Name), json::field("password", &loginInput::Password));
    }
    bool operator==(const loginInput&) const = default;
};

// The stored password is held only for the check; it has no JSON form and so can reach no reply.
struct loginOutput {
    std::int64_t UID = 0;
    std::string Name;
    std::string Password;
    std::string Role;
    static constexpr auto json_fields() {
        return json::fields(json::field("uid", &loginOutput::UID), json::field("name", &loginOutput::Name),
                            json::field("role", &loginOutput::Role));
    }
    bool operator==(const loginOutput&) const = default;
};

struct task {
    std::int64_t TID = 0;
    std::string Name;
    std::int64_t Points = 0;
    static constexpr auto json_fields() {
        return json::fields(json::field("tid", &task::TID), json::field("name", &task::Name),
                            json::field("points", &task::Points));
    }
    bool operator==(const task&) const = default;
};

struct taskArray {
    std::optional<std::vector<task>> Tasks;
    static constexpr auto json_fields() { return json::fields(json::field("tasks", &taskArray::Tasks)); }
    bool operator==(const taskArray&) const = default;
};

struct historyData {
    std::int64_t UID = 0;
    std::int64_t TID = 0;
    std::string Time;
    std::int64_t PointsGained = 0;
    static constexpr auto json_fields() {
        return json::fields(json::field("uid", &historyData::UID), json::field("tid", &historyData::TID),
                            json::field("time", &historyData::Time),
                            json::field("pointsGained", &historyData::PointsGained));
    }
    bool operator==(const historyData&) const = default;
};

struct historyArray {
    std::optional<std::vector<historyData>> History;
    static constexpr auto json_fields() { return json::fields(json::field("history", &historyArray::History)); }
    bool operator==(const historyArray&) const = default;
};

}  // namespace tally
