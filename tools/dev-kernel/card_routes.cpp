// The morning surface's cards: their list and count, and approve, edit and undo (the demo deck
// itself is data, in demo/morning_deck.json); also the generated-form and agent-step routes of the
// desktop.
#include <algorithm>

#include "kernel.h"

namespace devkernel {

namespace {

// Returns a pointer into k.cards, so the caller holds the mutex for as long as it uses the result.
// An unknown id, the empty one of a missing parameter included, gives nullptr unless a card
// carries it.
JsonValue* find_card(Kernel& k, std::string_view id) {
    for (auto& c : k.cards) {
        if (text_of(c, "id") == id) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

// The handlers keep a reference to k, so the kernel must outlive the server.
void add_card_routes(httplib::Server& server, Kernel& k) {
    server.Get("/ipc/get_morning_cards", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        JsonArray shown;
        // Only approved cards are hidden. With one card each pending, edited, undone and approved,
        // this list shows three while the count route below answers 2, because an undone card
        // stays visible but no longer waits for a decision.
        for (const auto& c : k.cards) {
            if (text_of(c, "status") != "approved") {
                shown.push_back(c);
            }
        }
        reply(res, shown);
    });
    server.Get("/ipc/get_pending_count", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        std::uint64_t count = 0;
        for (const auto& c : k.cards) {
            std::string st = text_of(c, "status");
            count += (st == "pending" || st == "edited") ? 1 : 0;
        }
        reply(res, JsonObject{{"count", count}});
    });
    server.Get("/ipc/get_card_detail", [&k](const Req& req, Res& res) {
        std::lock_guard lock(k.mutex);
        JsonValue* c = find_card(k, req.get_param_value("card_id"));
        if (c == nullptr) {
            reply_error(res, 404, "unknown card");
            return;
        }
        reply(res, *c);
    });
    enum class Action { Approve, Edit, Undo };
    auto card_action = [&k](Action action) {
        // The action is captured by value: the parameter of card_action is gone by the time a
        // request arrives.
        return [&k, action](const Req& req, Res& res) {
            auto body = json_body(req, res);
            if (!body) {
                return;
            }
            auto id = string_field(*body, "card_id", res);
            if (!id) {
                return;
            }
            // This points into body, which therefore has to live until the detail is copied into
            // the card. A missing key is an error for an edit, but an explicit null passes: the
            // card is then marked edited and keeps its old detail.
            const JsonValue* detail = body->find("edited_detail");
            if (action == Action::Edit && detail == nullptr) {
                reply_error(res, 400, "missing field edited_detail");
                return;
            }
            // Held from the lookup to the reply, so no other request can change the status between
            // the check for approved and the write.
            std::lock_guard lock(k.mutex);
            JsonValue* c = find_card(k, *id);
            if (c == nullptr) {
                reply_error(res, 404, "unknown card " + *id);
                return;
            }
            // An approved card has run: it can be undone, not edited. Approving or undoing twice
            // (a key and a button) is the same as once. Undo takes back an approval, or sets a
            // card that has not run aside.
            std::string now = text_of(*c, "status");
            std::string status = action == Action::Approve ? "approved"
                                 : action == Action::Edit  ? "edited"
                                                           : "undone";
            // Only approved blocks an edit. An undone card can be edited, which sets it to edited
            // and brings it back into the pending count.
            if (action == Action::Edit && now == "approved") {
                reply_error(res, 409, "card " + *id + " is already approved");
                return;
            }
            if (action == Action::Edit && !detail->is_null()) {
                c->as_object()["detail"] = *detail;
            }
            c->as_object()["status"] = status;
            reply(res, JsonObject{{"ok", true}, {"card_id", *id}, {"status", status}});
        };
    };
    server.Post("/ipc/approve_card", card_action(Action::Approve));
    server.Post("/ipc/edit_card", card_action(Action::Edit));
    server.Post("/ipc/undo_card", card_action(Action::Undo));

    // Generated forms and agent steps.
    server.Get("/ipc/get_genapp_schema", [](const Req& req, Res& res) {
        // The intent is only echoed; the form is the same for each one.
        std::string intent = req.get_param_value("intent_id");
        JsonObject properties{
            {"recipient", JsonObject{{"type", "string"}, {"title", "Recipient"}}},
            {"quantity", JsonObject{{"type", "number"}, {"title", "Quantity"}}},
            {"urgent", JsonObject{{"type", "boolean"}, {"title", "Urgent"}}},
            {"carrier", JsonObject{{"enum", JsonArray{"ups", "fedex", "dhl"}}, {"title", "Carrier"}}}};
        reply(res, JsonObject{{"intent_id", intent},
                              {"prompt", "Fill in the shipment details"},
                              {"archetype", "form"},
                              {"schema", JsonObject{{"type", "object"},
                                                    {"properties", std::move(properties)},
                                                    {"required", JsonArray{"recipient", "quantity"}}}}});
    });
    server.Post("/ipc/submit_genapp", [&k](const Req& req, Res& res) {
        auto intent = body_string(req, res, "intent_id");
        if (!intent) {
            return;
        }
        // The lock is for k.next, which changes the kernel; the submitted values themselves are
        // not kept.
        std::lock_guard lock(k.mutex);
        reply(res, JsonObject{{"ok", true}, {"intent_id", *intent}, {"submission_id", k.next("sub-")}});
    });
    // Nothing is stored for a resumed step, so this handler needs neither the kernel nor its lock.
    server.Post("/ipc/resume_agent", [](const Req& req, Res& res) {
        auto step = body_string(req, res, "step_id");
        if (!step) {
            return;
        }
        reply(res, JsonObject{{"ok", true}, {"step_id", *step}, {"status", "resumed"}});
    });
}

}  // namespace devkernel
