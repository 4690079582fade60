// The chat of the browser tab: conversations, message turns and form submissions answered with
// event streams, the inline approval cards and the undo of the last action, all in memory. The
// seeded conversations are data, in demo/chat_seed.json.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "kernel.h"

namespace devkernel {

namespace {

using brellwyn::core::write_json;

// Draws a fresh id from the kernel, so callers in a route hold the mutex. Two commits further down
// replace that id with one already announced in their stream.
JsonValue message(Kernel& k, std::string role, std::string kind, JsonValue content) {
    return JsonObject{{"id", k.next("msg-")},
                      {"role", std::move(role)},
                      {"kind", std::move(kind)},
                      {"content", std::move(content)},
                      {"created_at", iso_time()}};
}

JsonValue text_message(Kernel& k, std::string role, std::string text) {
    return message(k, std::move(role), "text", JsonObject{{"text", std::move(text)}});
}

// The pointer is good only while the mutex is held. Work that runs later, such as a turn's commit,
// keeps the id and searches again.
Conversation* find_conversation(Kernel& k, std::string_view id) {
    for (auto& c : k.conversations) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

JsonValue summary_json(const Conversation& c) {
    std::string preview;
    // Walks from the newest message back to the first of kind text, whoever wrote it. Forms, cards
    // and errors are passed over, and a conversation without text gets an empty preview.
    for (auto it = c.messages.rbegin(); it != c.messages.rend(); ++it) {
        if (text_of(*it, "kind") == "text") {
            preview = text_of(*it->find("content"), "text");
            break;
        }
    }
    // Sizes are in bytes: 77 bytes plus the three of the ellipsis make the limit of 80.
    if (preview.size() > 80) {
        // Cut on a character boundary.
        std::size_t cut = 77;
        // A byte of the form 10xxxxxx continues a character. If an "é" fills bytes 76 and 77, byte
        // 77 is such a byte, so the cut moves to 76 and the whole letter is dropped instead of
        // half of it being kept.
        while (cut > 0 && (static_cast<unsigned char>(preview[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        preview = preview.substr(0, cut) + "…";
    }
    return JsonObject{{"id", c.id},
                      {"title", c.title},
                      {"is_pinned", c.is_pinned},
                      {"updated_at", c.updated_at},
                      {"last_message_preview", preview}};
}

// An approval card in a conversation: the card and its message, whose schema holds the arguments.
JsonValue approval_message(Kernel& k, const ChatCard& card, const std::string& prompt) {
    // The arguments are copied into the message, so a later change to the card does not show here
    // by itself; the edit route updates both.
    return message(k, "assistant", "inline_genapp",
                   JsonObject{{"artifact_id", card.id},
                              {"paused_plan_id", "plan-" + card.id},
                              {"prompt", prompt},
                              {"schema", JsonObject{{"type", "object"}, {"properties", card.args}}},
                              {"archetype", "approval"}});
}

// An empty id draws a new one; the seed passes fixed ids so that its messages can refer to them.
// An id already in the map has its card replaced.
ChatCard& add_chat_card(Kernel& k, const std::string& conversation, std::string tool, JsonValue args,
                        std::string id = {}) {
    ChatCard card;
    card.id = id.empty() ? k.next("chat-card-") : std::move(id);
    card.conversation_id = conversation;
    card.tool = std::move(tool);
    card.args = std::move(args);
    // The move is only a cast until the assignment runs, so card.id is still intact when it is
    // used as the key. The returned reference is to the stored card, not to the local one.
    return k.chat_cards[card.id] = std::move(card);
}

// The generated form of a reorder, shared by the seeded conversation and the "/form" turn.
const JsonValue& order_form_schema() {
    // Read once, at the first call, and copied out of the seed data. The seed file must contain
    // order_form_schema, since the result of the search is dereferenced directly.
    static const JsonValue schema = *demo_data("chat_seed.json").find("order_form_schema");
    return schema;
}

// The seed passes a fixed artifact id, while a live turn leaves it empty and gets a new one. The
// plan id is derived from it, and submit_form later looks for exactly that plan id in the stored
// messages.
JsonValue form_message(Kernel& k, const std::string& prompt, std::string artifact = {}) {
    if (artifact.empty()) {
        artifact = k.next("form-");
    }
    return message(k, "assistant", "inline_genapp",
                   JsonObject{{"artifact_id", artifact},
                              {"paused_plan_id", "plan-" + artifact},
                              {"prompt", prompt},
                              {"schema", order_form_schema()},
                              {"archetype", "form"}});
}

// ---- Event streams ------------------------------------------------------------------------------

struct Event {
    // The name also steers the stream: done and error at the end of a turn count as its end and
    // are held back until the commit has run.
    std::string name;
    JsonValue data;
};

std::string block(const Event& e, bool crlf = false) {
    const char* nl = crlf ? "\r\n" : "\n";
    // The empty line closes the block; until it arrives, a reader of event streams does not
    // dispatch the event.
    return "event: " + e.name + nl + "data: " + write_json(e.data) + nl + nl;
}

// The reply split into pieces of a few characters, never inside a character.
std::vector<std::string> pieces(const std::string& text, long count) {
    // Holds the byte offset at which each character begins, so the lengths below count characters
    // while the cuts are made in bytes.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    std::size_t chars = starts.size();
    // A positive count is a target, not an exact number: 10 characters with count 4 give 2 per
    // piece and so 5 pieces, and with count 20 the minimum of 1 gives 10 pieces. Zero selects the
    // varying sizes below.
    std::size_t per = count > 0 ? std::max<std::size_t>(1, chars / static_cast<std::size_t>(count)) : 0;
    std::vector<std::string> out;
    std::size_t at = 0;
    int step = 0;
    while (at < chars) {
        // Without a count the sizes run 3, 4, 5, 6, 7 and start over; a text of 10 characters is
        // cut into 3, 4 and the remaining 3.
        std::size_t take = per > 0 ? per : static_cast<std::size_t>(3 + (step++ % 5));
        std::size_t end = std::min(chars, at + take);
        std::size_t from = starts[at];
        // The last piece has no following start to end at, so it runs to the end of the text and
        // takes the final character's remaining bytes with it.
        std::size_t to = end < chars ? starts[end] : text.size();
        out.push_back(text.substr(from, to - from));
        at = end;
    }
    return out;
}

// A turn's events and how it ends; `commit` runs (under the lock) once the stream has sent every
// event before its end, so a stream cut short leaves no reply behind.
struct Turn {
    std::vector<Event> events;
    // Runs after the route has returned and its lock is gone, so it captures ids and copies, not
    // references into the kernel, and gets the kernel as its argument.
    std::function<void(Kernel&)> commit;
};

// Writes one block in two network writes, split inside a multi-byte character when the block has
// one, so readers must decode across pieces.
bool write_split(httplib::DataSink& sink, const std::string& bytes, std::chrono::milliseconds gap) {
    std::size_t cut = bytes.size() / 2;
    // Stops one byte before the end, so a cut found here leaves something for the second write.
    // For "é", bytes C3 A9, the lead byte C3 matches 11xxxxxx and the cut falls between the two. A
    // block of plain ASCII is cut in the middle.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) == 0xC0) {
            cut = i + 1;
            break;
        }
    }
    if (!sink.write(bytes.data(), cut)) {
        return false;
    }
    // The pause keeps the two writes apart in time. The division is in whole milliseconds, so the
    // 1 ms gap of a long reply leaves no pause here.
    std::this_thread::sleep_for(gap / 4);
    return sink.write(bytes.data() + cut, bytes.size() - cut);
}

void stream(Kernel& k, Res& res, Turn turn, const Fault* fault, std::chrono::milliseconds gap) {
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // The library calls the provider after the route has returned. The turn is therefore owned
    // through a shared pointer and the fault is copied, while k stays a reference and has to
    // outlive the server.
    auto shared = std::make_shared<Turn>(std::move(turn));
    const Fault copy = fault != nullptr ? *fault : Fault{};
    // A fault meant for ordinary replies leaves the stream as it would be without one.
    const bool faulty = fault != nullptr && fault->for_streams();
    res.set_chunked_content_provider(
        "text/event-stream", [&k, shared, copy, faulty, gap](std::size_t, httplib::DataSink& sink) {
            auto& events = shared->events;
            // Sends the events from one index up to another, pausing before each except the turn's
            // very first. False means a write failed, and the callers then skip what would follow,
            // the commit included.
            auto write_all = [&](std::size_t from, std::size_t to, bool crlf) {
                for (std::size_t i = from; i < to; ++i) {
                    if (i > 0) {
                        std::this_thread::sleep_for(gap);
                    }
                    if (!write_split(sink, block(events[i], crlf), gap)) {
                        return false;
                    }
                }
                return true;
            };
            // The events before the end of the turn (error or done).
            std::size_t body = events.size();
            // Counts back over the closing events. An approval has four events and ends in done,
            // so body is 3; an error turn has thinking and error, so body is 1 and its error
            // message is stored before the error event goes out.
            while (body > 0 && (events[body - 1].name == "done" || events[body - 1].name == "error")) {
                --body;
            }
            // The reply is stored before the end event goes out, so a page that refetches the
            // conversation on "done" always finds it.
            auto commit = [&] {
                if (shared->commit) {
                    // The stream runs without the lock and takes it only for the commit, so other
                    // requests are served during the pauses.
                    std::lock_guard lock(k.mutex);
                    shared->commit(k);
                }
            };
            if (!faulty) {
                if (write_all(0, body, false)) {
                    commit();
                    write_all(body, events.size(), false);
                }
                sink.done();
                return true;
            }
            switch (copy.kind) {
                case Fault::Kind::Stall: {
                    // The first event, then silence: comment lines keep the connection checked
                    // without ever completing a block.
                    if (write_all(0, std::min<std::size_t>(1, events.size()), false)) {
                        // The fault's number is the length of the silence in milliseconds; without
                        // a positive one it lasts 600000, which is ten minutes. A failed write
                        // ends it sooner, so a closed connection does not hold the thread for the
                        // full time.
                        auto until =
                            Clock::now() + std::chrono::milliseconds(copy.number > 0 ? copy.number : 600000);
                        while (Clock::now() < until && sink.write(":\n", 2)) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(250));
                        }
                    }
                    break;
                }
                case Fault::Kind::EndEarly: {
                    // Sends the first half, rounded up: 3 of 5 events. The tail that follows has
                    // neither a complete JSON value nor the closing empty line, and nothing is
                    // committed.
                    if (write_all(0, (body + 1) / 2, false)) {
                        static constexpr std::string_view k_tail =
                            "event: message_delta\ndata: {\"text_chunk\":\"lo";
                        sink.write(k_tail.data(), k_tail.size());
                    }
                    break;
                }
                case Fault::Kind::Crlf:
                    write_all(0, events.size(), true);
                    break;
                case Fault::Kind::BadJson:
                case Fault::Kind::UnknownEvent: {
                    // The first variant is a complete block whose JSON breaks off inside a string;
                    // the second is well formed but has an event name that the turns here do not
                    // use. The rest of the turn follows either one, so a reader that skips the odd
                    // block still receives the whole reply.
                    std::string odd =
                        copy.kind == Fault::Kind::BadJson
                            ? "event: message_delta\ndata: {\"text_chunk\": \"cut\n\n"
                            : block(Event{"tool_progress", JsonObject{{"tool", "search"}, {"step", 1}}});
                    // The odd block goes after the first event, or right at the start when the
                    // turn has nothing before its end.
                    const std::size_t first = std::min<std::size_t>(1, body);
                    if (write_all(0, first, false) && sink.write(odd.data(), odd.size()) &&
                        write_all(first, body, false)) {
                        commit();
                        write_all(body, events.size(), false);
                    }
                    break;
                }
                case Fault::Kind::ErrorEvent: {
                    // An empty fault body sends an error event without a message, so a page can be
                    // tried with both shapes. The turn's own commit does not run.
                    JsonValue data = copy.body.empty() ? JsonValue(JsonObject{})
                                                       : JsonValue(JsonObject{{"message", copy.body}});
                    if (write_all(0, std::min<std::size_t>(1, events.size()), false)) {
                        write_split(sink, block(Event{"error", data}), gap);
                    }
                    break;
                }
                case Fault::Kind::Slow:
                case Fault::Kind::SlowBody:
                case Fault::Kind::Status:
                case Fault::Kind::InvalidJson:
                case Fault::Kind::InvalidUtf8:
                case Fault::Kind::Trailing:
                case Fault::Kind::Empty:
                    break;  // reply faults never reach a stream
            }
            // Reached after the faults too, so the response body ends in the regular way. A reader
            // of a stream cut short has to notice the missing end event, not a broken connection.
            sink.done();
            return true;
        });
}

std::chrono::milliseconds gap_for(const Kernel& k, std::size_t events) {
    // Long replies come quickly, so a test of many pieces does not wait minutes.
    return events > 200 ? std::chrono::milliseconds(1) : k.sw.stream_gap;
}

// Streams a turn once the lock that built it is let go.
void send_turn(Kernel& k, std::unique_lock<std::mutex>& lock, Res& res, Turn turn, const Fault* fault) {
    // Taken before the unlock, since it reads the kernel's switches, and before the turn is moved
    // away.
    auto gap = gap_for(k, turn.events.size());
    lock.unlock();
    stream(k, res, std::move(turn), fault, gap);
}

// The conversation that the route's path names, or nullptr after answering 404; caller holds the
// mutex.
Conversation* conversation_of(Kernel& k, const Req& req, Res& res) {
    Conversation* c = find_conversation(k, req.matches[1].str());
    if (c == nullptr) {
        reply_error(res, 404, "unknown conversation " + req.matches[1].str());
    }
    return c;
}

// The chat card that the route's path names while it waits for a decision, or nullptr after
// answering 404 (unknown) or 409 (decided); caller holds the mutex.
ChatCard* pending_card_of(Kernel& k, const Req& req, Res& res) {
    auto it = k.chat_cards.find(req.matches[1].str());
    if (it == k.chat_cards.end()) {
        reply_error(res, 404, "unknown card " + req.matches[1].str());
        return nullptr;
    }
    // Approved, discarded and undone cards all stop here, so each decision is open only once. An
    // edit leaves the status pending and can be repeated.
    if (it->second.status != "pending") {
        reply_error(res, 409, "card " + it->first + " is already " + it->second.status);
        return nullptr;
    }
    return &it->second;
}

// The events of a reply to the user's text; caller holds the mutex.
Turn reply_turn(Kernel& k, Conversation& conv, const std::string& text) {
    // Builds all events now, while the reply's messages wait in the commit. The leading command in
    // the text picks the kind of turn, and any other text gets the standard reply.
    Turn turn;
    // A copy, because the commits run later, when conv may no longer be a valid reference. They
    // search by this id and do nothing if the conversation is not found.
    const std::string id = conv.id;
    auto deltas = [&](const std::string& reply, long count) {
        for (auto& p : pieces(reply, count)) {
            turn.events.push_back({"message_delta", JsonObject{{"text_chunk", p}}});
        }
    };
    turn.events.push_back({"thinking", JsonObject{{"phase", "recalling"}, {"note", "3 sources"}}});
    if (text.starts_with("/error")) {
        JsonValue failure = JsonObject{
            {"message", "The local model stopped answering. Try again in a moment."}, {"recoverable", true}};
        // An error turn has no done event; the error itself is its end. The same object is sent
        // and stored, so the page shows the same failure after a reload.
        turn.events.push_back({"error", failure});
        turn.commit = [id, failure](Kernel& k) {
            if (auto* c = find_conversation(k, id)) {
                c->messages.push_back(message(k, "assistant", "error", failure));
            }
        };
        return turn;
    }
    if (text.starts_with("/form")) {
        const std::string intro = "I need a few details for the reorder first.";
        turn.events.push_back({"thinking", JsonObject{{"phase", "drafting"}}});
        deltas(intro, 0);
        // Built once and used for both the event and the stored message, because building it again
        // would draw a new artifact id and the two would no longer match.
        JsonValue form = form_message(k, "Reorder fasteners from a supplier");
        turn.events.push_back(
            {"inline_genapp", JsonObject{{"artifact_id", *form.find("content")->find("artifact_id")},
                                         {"paused_plan_id", *form.find("content")->find("paused_plan_id")}}});
        turn.events.push_back({"done", JsonObject{}});
        turn.commit = [id, intro, form](Kernel& k) {
            if (auto* c = find_conversation(k, id)) {
                c->messages.push_back(text_message(k, "assistant", intro));
                c->messages.push_back(form);
            }
        };
        return turn;
    }
    if (text.starts_with("/card")) {
        const std::string intro = "Here is the change I would make; approve it to run it.";
        turn.events.push_back({"thinking", JsonObject{{"phase", "planning"}}});
        deltas(intro, 0);
        // The card enters the kernel at once, since the event has to name its id. Its message is
        // made here as well and copied into the commit, because the reference is not to be used
        // after the lock is released.
        ChatCard& card = add_chat_card(
            k, id, "send_email",
            JsonObject{{"to", "dana.whitfield@harbor-fit.example"}, {"subject", "Pallets ship Thursday"}});
        JsonValue msg = approval_message(k, card, "Send Dana the new ship date?");
        turn.events.push_back(
            {"inline_genapp", JsonObject{{"artifact_id", card.id}, {"paused_plan_id", "plan-" + card.id}}});
        turn.events.push_back({"done", JsonObject{}});
        turn.commit = [id, intro, msg](Kernel& k) {
            if (auto* c = find_conversation(k, id)) {
                c->messages.push_back(text_message(k, "assistant", intro));
                c->messages.push_back(msg);
            }
        };
        return turn;
    }
    long count = 0;
    std::string reply =
        "You asked: “" + text +
        "”. Three open orders match — #48213 (Harbor Fit, pallets leave Thursday), #48230 and "
        "#48241. Freight so far: €1 240 ✓ — naïve estimate, café hours excluded 🙂";
    if (text.starts_with("/deltas ")) {
        // The number starts after the eight characters of the command. Text that is not a number
        // reads as 0 and is raised to 1.
        count = std::max(1L, std::strtol(text.c_str() + 8, nullptr, 10));
        reply.clear();
        // The loop counts bytes, and each round adds three bytes but two characters. For 4 it runs
        // until 8 bytes are reached: three rounds, 9 bytes, 6 characters, which pieces then sends
        // one by one. The requested number is thus a minimum.
        for (long i = 0; static_cast<long>(reply.size()) < count * 2; ++i) {
            reply += "é" + std::to_string(i % 10);
        }
    }
    turn.events.push_back({"thinking", JsonObject{{"phase", "drafting"}}});
    // A number from the command wins over the kernel's switch; if both are 0, the pieces vary in
    // size.
    deltas(reply, count > 0 ? count : k.sw.stream_deltas);
    // Drawn before the stream starts, so that done can announce it. The commit writes it over the
    // id that text_message draws, and the page can match the two.
    const std::string message_id = k.next("msg-");
    turn.events.push_back({"done", JsonObject{{"message_id", message_id}}});
    turn.commit = [id, reply, message_id](Kernel& k) {
        if (auto* c = find_conversation(k, id)) {
            c->messages.push_back(text_message(k, "assistant", reply));
            c->messages.back().as_object()["id"] = message_id;
            c->updated_at = iso_time();
        }
    };
    return turn;
}

}  // namespace

// Fills the kernel without taking the mutex, so it has to finish before requests are served. The
// chat cards come first because approval messages look them up with at, which throws for an id
// that is not there.
void seed_chat(Kernel& k) {
    const JsonValue seed = demo_data("chat_seed.json");
    const auto number = [](const JsonValue& object, std::string_view key) {
        // The ids must be held as unsigned 64-bit integers in the parsed file; another kind of
        // number does not pass this access.
        return std::get<std::uint64_t>(object.find(key)->as_number().value);
    };
    for (const JsonValue& card : seed.find("chat_cards")->as_array()) {
        add_chat_card(k, text_of(card, "conversation"), text_of(card, "tool"), *card.find("args"),
                      text_of(card, "id"));
    }
    const JsonArray deck = demo_deck();
    for (const JsonValue& data : seed.find("conversations")->as_array()) {
        Conversation c{
            text_of(data, "id"),         text_of(data, "title"),      data.find("is_pinned")->as_bool(),
            text_of(data, "created_at"), text_of(data, "updated_at"), {}};
        // A message as it is, or one of three kinds made here: an approval card of the chat, the
        // reorder form, a card of the morning deck.
        for (const JsonValue& m : data.find("messages")->as_array()) {
            // The keys are tried in this order and the first one present decides. The approval
            // names an already seeded card, so its message shows that card's arguments.
            if (m.find("approval") != nullptr) {
                c.messages.push_back(
                    approval_message(k, k.chat_cards.at(text_of(m, "approval")), text_of(m, "prompt")));
            } else if (m.find("form") != nullptr) {
                c.messages.push_back(form_message(k, text_of(m, "prompt"), text_of(m, "form")));
            } else if (m.find("deck_card") != nullptr) {
                const std::string id = text_of(m, "deck_card");
                const auto card = std::find_if(deck.begin(), deck.end(),
                                               [&](const JsonValue& d) { return text_of(d, "id") == id; });
                // A deck card that does not exist ends the program at startup, with the id in the
                // message, instead of seeding a conversation with a gap.
                if (card == deck.end()) {
                    write_err("[dev-kernel] chat_seed.json names a card the deck does not have: " + id +
                              "\n");
                    std::exit(1);
                }
                c.messages.push_back(message(k, "assistant", "inline_card", JsonObject{{"card", *card}}));
            } else {
                c.messages.push_back(message(k, text_of(m, "role"), text_of(m, "kind"), *m.find("content")));
            }
        }
        k.conversations.push_back(std::move(c));
    }
    // The actions that the first undos take back.
    for (const JsonValue& action : seed.find("undo_stack")->as_array()) {
        // Undo takes from the back, so the last entry in the seed file is the first to be undone.
        k.undo_stack.push_back(UndoAction{number(action, "action_id"), number(action, "undo_id"),
                                          text_of(action, "inverse_tool"), text_of(action, "card_id")});
    }
}

// The handlers hold references to k and faults, so both must outlive the server.
void add_chat_routes(httplib::Server& server, Kernel& k, const Faults& faults) {
    server.Get("/ipc/chat/conversations", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        JsonArray list;
        for (const auto& c : k.conversations) {
            list.push_back(summary_json(c));
        }
        reply(res, JsonObject{{"conversations", std::move(list)}});
    });
    server.Post("/ipc/chat/conversations", [&k](const Req& req, Res& res) {
        if (!json_body(req, res, true)) {
            return;
        }
        std::lock_guard lock(k.mutex);
        // The title is also a marker: send_message replaces it with the user's text as long as it
        // still reads "New chat".
        Conversation c{k.next("conv-"), "New chat", false, iso_time(), iso_time(), {}};
        // The reply is written before the push, because the move empties c.
        reply(res, JsonObject{{"conversation_id", c.id}, {"title", c.title}, {"created_at", c.created_at}});
        k.conversations.push_back(std::move(c));
    });
    server.Get(R"(/ipc/chat/conversations/([^/]+))", [&k](const Req& req, Res& res) {
        std::lock_guard lock(k.mutex);
        Conversation* c = conversation_of(k, req, res);
        if (c == nullptr) {
            return;
        }
        reply(res, JsonObject{{"id", c->id}, {"title", c->title}, {"messages", c->messages}});
    });
    server.Post(R"(/ipc/chat/conversations/([^/]+)/send_message)", [&k, &faults](const Req& req, Res& res) {
        auto text = body_string(req, res, "text");
        if (!text) {
            return;
        }
        std::unique_lock lock(k.mutex);
        Conversation* c = conversation_of(k, req, res);
        if (c == nullptr) {
            return;
        }
        // The user's message is stored at once, unlike the reply: if the stream is cut short, the
        // question stays in the conversation without an answer.
        c->messages.push_back(text_message(k, "user", *text));
        c->updated_at = iso_time();
        if (c->title == "New chat") {
            c->title = text->size() > 40 ? text->substr(0, 40) : *text;
        }
        Turn turn = reply_turn(k, *c, *text);
        send_turn(k, lock, res, std::move(turn), faults.find(req.path));
    });
    server.Post(R"(/ipc/chat/conversations/([^/]+)/submit_form)", [&k, &faults](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        auto plan = string_field(*body, "paused_plan_id", res);
        if (!plan) {
            return;
        }
        const JsonValue* values = object_field(*body, "values", res);
        if (values == nullptr) {
            return;
        }
        std::unique_lock lock(k.mutex);
        Conversation* c = conversation_of(k, req, res);
        if (c == nullptr) {
            return;
        }
        // Searches the stored messages, so a form counts only once its turn has been committed;
        // one whose stream was cut short is answered with 404.
        bool known = std::any_of(c->messages.begin(), c->messages.end(), [&](const JsonValue& m) {
            const JsonValue* content = m.find("content");
            return text_of(m, "kind") == "inline_genapp" && content != nullptr &&
                   text_of(*content, "paused_plan_id") == *plan;
        });
        if (!known) {
            reply_error(res, 404, "unknown paused plan " + *plan);
            return;
        }
        Turn turn;
        const std::string reply_text = "Thanks — the plan goes on with " + write_json(*values) + ".";
        turn.events.push_back(
            {"thinking", JsonObject{{"phase", "executing"}, {"note", "resuming " + *plan}}});
        for (auto& p : pieces(reply_text, 0)) {
            turn.events.push_back({"message_delta", JsonObject{{"text_chunk", p}}});
        }
        turn.events.push_back({"done", JsonObject{}});
        // The id is copied into the commit because c points into the kernel and is not to be used
        // after the unlock.
        turn.commit = [id = c->id, reply_text](Kernel& k) {
            if (auto* conv = find_conversation(k, id)) {
                conv->messages.push_back(text_message(k, "assistant", reply_text));
                conv->updated_at = iso_time();
            }
        };
        send_turn(k, lock, res, std::move(turn), faults.find(req.path));
    });

    // Inline approval cards.
    server.Post(R"(/ipc/chat/cards/([^/]+)/approve)", [&k, &faults](const Req& req, Res& res) {
        std::unique_lock lock(k.mutex);
        const ChatCard* pending = pending_card_of(k, req, res);
        if (pending == nullptr) {
            return;
        }
        // A copy for the commit, which runs after the lock is released. The stored card stays
        // pending until then, so an approval whose stream breaks off can be sent again.
        const ChatCard card = *pending;
        // The undo id is the action id times ten: action 7 gets undo id 70. The event and the undo
        // stack use the same pair.
        const std::uint64_t action_id = k.next_id++;
        Turn turn;
        const std::string message_id = k.next("msg-");
        turn.events.push_back({"thinking", JsonObject{{"phase", "executing"}, {"note", card.tool}}});
        turn.events.push_back({"approve_completed", JsonObject{{"card_id", card.id},
                                                               {"status", "approved"},
                                                               {"action_id", action_id},
                                                               {"undo_id", action_id * 10}}});
        turn.events.push_back({"message_committed", JsonObject{{"message_id", message_id}}});
        turn.events.push_back({"done", JsonObject{}});
        turn.commit = [card, action_id, message_id](Kernel& k) {
            auto found = k.chat_cards.find(card.id);
            // Checked again because the lock was free while the events went out. If two approvals
            // stream at the same time, the first to commit wins and the second adds neither an
            // undo entry nor a message.
            if (found == k.chat_cards.end() || found->second.status != "pending") {
                return;
            }
            found->second.status = "approved";
            k.undo_stack.push_back(UndoAction{action_id, action_id * 10, "undo_" + card.tool, card.id});
            if (auto* c = find_conversation(k, card.conversation_id)) {
                c->messages.push_back(text_message(k, "assistant", "Done: " + card.tool + " ran."));
                c->messages.back().as_object()["id"] = message_id;
                c->updated_at = iso_time();
            }
        };
        send_turn(k, lock, res, std::move(turn), faults.find(req.path));
    });
    server.Post(R"(/ipc/chat/cards/([^/]+)/edit)", [&k](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        const JsonValue* patch = object_field(*body, "patch", res);
        if (patch == nullptr) {
            return;
        }
        std::lock_guard lock(k.mutex);
        ChatCard* pending = pending_card_of(k, req, res);
        if (pending == nullptr) {
            return;
        }
        ChatCard& card = *pending;
        // Merges by top-level key: a patch with only subject leaves to as it was, and a new key is
        // added. A nested value is replaced whole.
        for (const auto& [key, value] : patch->as_object()) {
            card.args.as_object()[key] = value;
        }
        // The card's message shows the edited arguments from now on.
        if (auto* c = find_conversation(k, card.conversation_id)) {
            for (auto& m : c->messages) {
                const JsonValue* content = m.find("content");
                if (content != nullptr && text_of(*content, "artifact_id") == card.id) {
                    m.as_object()["content"].as_object()["schema"].as_object()["properties"] = card.args;
                }
            }
        }
        // Both ids are null because an edit runs nothing and puts nothing on the undo stack.
        reply(res,
              JsonObject{
                  {"status", "edited"}, {"action_id", nullptr}, {"undo_id", nullptr}, {"detail", card.args}});
    });
    server.Post(R"(/ipc/chat/cards/([^/]+)/discard)", [&k](const Req& req, Res& res) {
        if (!json_body(req, res, true)) {
            return;
        }
        std::lock_guard lock(k.mutex);
        ChatCard* card = pending_card_of(k, req, res);
        if (card == nullptr) {
            return;
        }
        // Final for this card: pending_card_of answers 409 from now on. Its message stays in the
        // conversation.
        card->status = "discarded";
        reply(res, JsonObject{{"status", "discarded"},
                              {"action_id", nullptr},
                              {"undo_id", nullptr},
                              {"detail", card->args}});
    });

    server.Post("/ipc/undo/last", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        // Tested before the stack is touched, so a refused undo keeps the action and it can be
        // tried again.
        if (k.sw.undo == "error") {
            reply_error(res, 500, "undo failed: the inverse action was refused");
            return;
        }
        if (k.undo_stack.empty()) {
            reply_error(res, 404, "nothing to undo");
            return;
        }
        // Copied before the pop, which destroys the element; the reply still needs its fields.
        UndoAction last = k.undo_stack.back();
        k.undo_stack.pop_back();
        // An action whose card is not among the chat cards is still taken off the stack and
        // reported. A card that is found becomes undone, not pending, so it cannot be approved a
        // second time.
        if (auto it = k.chat_cards.find(last.card_id); it != k.chat_cards.end()) {
            it->second.status = "undone";
        }
        reply(res, JsonObject{{"status", "undone"},
                              {"action_id", last.action_id},
                              {"undo_id", last.undo_id},
                              {"inverse_tool", last.inverse_tool}});
    });
}

}  // namespace devkernel
