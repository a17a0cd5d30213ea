#pragma once
// The wire records of the routes that run the household from the page (TALLY_SESSIONS=on only): the
// tasks' settings, the people and the completions that wait for approval. As in records.hpp, each
// member with a JSON key is in its field table in member order, lists start absent and go out as
// null, and a truth is an integer, 0 or 1.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tally {

// One of a task's people, in a rotation's order.
struct personRef {
    std::int64_t UID = 0;
    static constexpr auto json_fields() { return json::fields(json::field("uid", &personRef::UID)); }
    bool operator==(const personRef&) const = default;
};

// A task with what the household sets for it. `every` is its rhythm as accounts/schedule.hpp writes
// it ("learn", "none", "1d", "2w", "mon,thu"); `assign` is "anyone", "person" or "rotation", with its
// people; `approval` 1 when a member's completion waits for an admin; `retired` 1 once it was retired.
// GET /getTaskSettings lists them; POST /saveTask takes one (tid 0: a new task) and answers it as saved.
struct taskSetting {
    std::int64_t TID = 0;
    std::string Name;
    std::int64_t Points = 0;
    std::string Every = "learn";
    std::string Assign = "anyone";
    std::optional<std::vector<personRef>> People;
    std::int64_t Approval = 0;
    std::int64_t Retired = 0;
    static constexpr auto json_fields() {
        return json::fields(json::field("tid", &taskSetting::TID), json::field("name", &taskSetting::Name),
                            json::field("points", &taskSetting::Points), json::field("every", &taskSetting::Every),
                            json::field("assign", &taskSetting::Assign), json::field("people", &taskSetting::People),
                            json::field("approval", &taskSetting::Approval), json::field("retired", &taskSetting::Retired));
    }
    bool operator==(const taskSetting&) const = default;
};

struct taskSettingArray {
    std::optional<std::vector<taskSetting>> Settings;
    static constexpr auto json_fields() { return json::fields(json::field("settings", &taskSettingArray::Settings)); }
    bool operator==(const taskSettingArray&) const = default;
};

// POST /retireTask's body.
struct taskRef {
    std::int64_t TID = 0;
    static constexpr auto json_fields() { return json::fields(json::field("tid", &taskRef::TID)); }
    bool operator==(const taskRef&) const = default;
};

// A user as the Manage view lists them; never a password.
struct person {
    std::int64_t UID = 0;
    std::string Name;
    std::string Role;
    static constexpr auto json_fields() {
        return json::fields(json::field("uid", &person::UID), json::field("name", &person::Name),
                            json::field("role", &person::Role));
    }
    bool operator==(const person&) const = default;
};

struct personArray {
    std::optional<std::vector<person>> People;
    static constexpr auto json_fields() { return json::fields(json::field("people", &personArray::People)); }
    bool operator==(const personArray&) const = default;
};

// POST /addPerson's body, and its answer: a password typed for them, or empty for one made here, which
// the answer carries once (and never again: only its hash is stored). The answer's uid is the new one.
struct newPerson {
    std::int64_t UID = 0;
    std::string Name;
    std::string Role;
    std::string Password;
    static constexpr auto json_fields() {
        return json::fields(json::field("uid", &newPerson::UID), json::field("name", &newPerson::Name),
                            json::field("role", &newPerson::Role), json::field("password", &newPerson::Password));
    }
    bool operator==(const newPerson&) const = default;
};

// POST /setRole's body and answer.
struct roleChange {
    std::int64_t UID = 0;
    std::string Role;
    static constexpr auto json_fields() {
        return json::fields(json::field("uid", &roleChange::UID), json::field("role", &roleChange::Role));
    }
    bool operator==(const roleChange&) const = default;
};

// POST /setPassword's body, and its answer, which carries a password made here once (empty when one
// was typed).
struct passwordChange {
    std::int64_t UID = 0;
    std::string Password;
    static constexpr auto json_fields() {
        return json::fields(json::field("uid", &passwordChange::UID), json::field("password", &passwordChange::Password));
    }
    bool operator==(const passwordChange&) const = default;
};

// POST /removePerson's body.
struct personRemoval {
    std::int64_t UID = 0;
    static constexpr auto json_fields() { return json::fields(json::field("uid", &personRemoval::UID)); }
    bool operator==(const personRemoval&) const = default;
};

// A completion that waits for an admin's approval ("waiting"), or one rejected ("rejected", with the
// admin's word in `note`), as GET /getApprovals lists them: a member's own, an admin's everyone's.
// Its time is the click's, which the history keeps once it is approved.
struct approval {
    std::int64_t ID = 0;
    std::int64_t UID = 0;
    std::int64_t TID = 0;
    std::string Time;
    std::int64_t PointsGained = 0;
    std::string State;
    std::string Note;
    static constexpr auto json_fields() {
        return json::fields(json::field("id", &approval::ID), json::field("uid", &approval::UID),
                            json::field("tid", &approval::TID), json::field("time", &approval::Time),
                            json::field("pointsGained", &approval::PointsGained), json::field("state", &approval::State),
                            json::field("note", &approval::Note));
    }
    bool operator==(const approval&) const = default;
};

struct approvalArray {
    std::optional<std::vector<approval>> Approvals;
    static constexpr auto json_fields() { return json::fields(json::field("approvals", &approvalArray::Approvals)); }
    bool operator==(const approvalArray&) const = default;
};

// POST /approve's and /reject's body: which one, and for a rejection an optional word to its person.
struct approvalDecision {
    std::int64_t ID = 0;
    std::string Note;
    static constexpr auto json_fields() {
        return json::fields(json::field("id", &approvalDecision::ID), json::field("note", &approvalDecision::Note));
    }
    bool operator==(const approvalDecision&) const = default;
};

}  // namespace tally
