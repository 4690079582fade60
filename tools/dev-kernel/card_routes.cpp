// The morning surface's cards: the demo deck, its list and count, and approve, edit and undo;
// also the generated-form and agent-step routes of the desktop.
#include <algorithm>

#include "kernel.h"

namespace devkernel {

namespace {

using std::chrono::hours;
using std::chrono::minutes;

JsonValue grounding(double confidence, JsonArray facts, std::chrono::system_clock::duration age) {
    return JsonObject{{"model_version", "dev-kernel-1"},
                      {"confidence", confidence},
                      {"as_of", iso_time(-age)},
                      {"source_fact_ids", std::move(facts)}};
}

JsonValue card(std::string id, std::string action_class, std::string summary, JsonValue detail,
               double confidence, std::chrono::system_clock::duration age, JsonArray facts) {
    return JsonObject{{"id", std::move(id)},
                      {"action_class", std::move(action_class)},
                      {"created_at", iso_time(-age)},
                      {"status", "pending"},
                      {"summary", std::move(summary)},
                      {"detail", std::move(detail)},
                      {"grounding", grounding(confidence, std::move(facts), age)}};
}

// A React table component of a few hundred lines, before and after a reviewable change.
std::pair<std::string, std::string> order_table_sources() {
    static const char* k_fields[] = {
        "orderId", "customer", "sku",      "quantity",   "unitPrice", "discount", "currency", "warehouse",
        "carrier", "tracking", "placedAt", "promisedAt", "shippedAt", "status",   "priority", "region",
        "channel", "notes",    "invoice",  "paidAt",     "refund",    "returnBy", "weightKg", "volumeL",
        "pallets", "hazmat",   "customs",  "incoterm",   "buyer",     "approver"};
    std::string before;
    std::string after;
    auto both = [&](const std::string& line) {
        before += line;
        after += line;
    };
    auto change = [&](const std::string& old_line, const std::string& new_line) {
        before += old_line;
        after += new_line;
    };
    both("import { useMemo, useState } from \"react\";\n");
    both("import type { Order } from \"../lib/types\";\n");
    both("import { formatMoney, formatDate } from \"../lib/format\";\n\n");
    change("const LOW_STOCK_AT = 10;\n", "const LOW_STOCK_AT = 25;\n");
    both("const PAGE_SIZE = 50;\n\n");
    both(
        "type Column = {\n  key: keyof Order;\n  label: string;\n  width: number;\n  align?: \"left\" | "
        "\"right\";\n"
        "  render?: (order: Order) => string;\n};\n\n");
    both("export const COLUMNS: Column[] = [\n");
    int n = 0;
    for (const char* f : k_fields) {
        std::string field = f;
        std::string label = field;
        label[0] = static_cast<char>(label[0] - 'a' + 'A');
        both("  {\n");
        both("    key: \"" + field + "\",\n");
        both("    label: \"" + label + "\",\n");
        bool money = field == "unitPrice" || field == "refund";
        bool date = field.ends_with("At") || field == "returnBy";
        if (field == "carrier") {
            change("    width: 90,\n", "    width: 120,\n");
        } else {
            both("    width: " + std::to_string(80 + (n * 7) % 60) + ",\n");
        }
        if (money) {
            both("    align: \"right\",\n");
            both("    render: (order) => formatMoney(order." + field + ", order.currency),\n");
        } else if (date) {
            change(
                "    render: (order) => formatDate(order." + field + "),\n",
                "    render: (order) => (order." + field + " ? formatDate(order." + field + ") : \"—\"),\n");
        }
        both("  },\n");
        if (field == "tracking") {
            after += "  {\n    key: \"trackingUrl\",\n    label: \"Tracking link\",\n    width: 140,\n  },\n";
        }
        ++n;
    }
    both("];\n\n");
    both("type Props = {\n  orders: Order[];\n");
    change("  onSelect: (id: string) => void;\n", "  onOpenOrder: (id: string) => void;\n");
    both("  stockById: Record<string, number>;\n};\n\n");
    change("export function OrderTable({ orders, onSelect, stockById }: Props) {\n",
           "export function OrderTable({ orders, onOpenOrder, stockById }: Props) {\n");
    both("  const [page, setPage] = useState(0);\n");
    both("  const [sortKey, setSortKey] = useState<keyof Order>(\"placedAt\");\n");
    both("  const sorted = useMemo(\n");
    both("    () => [...orders].sort((a, b) => String(b[sortKey]).localeCompare(String(a[sortKey]))),\n");
    both("    [orders, sortKey],\n  );\n");
    both("  const visible = sorted.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);\n\n");
    both("  return (\n    <table className=\"order-table\">\n      <thead>\n        <tr>\n");
    both("          {COLUMNS.map((column) => (\n");
    both(
        "            <th key={column.key} style={{ width: column.width }} onClick={() => "
        "setSortKey(column.key)}>\n");
    both("              {column.label}\n            </th>\n          ))}\n        </tr>\n      </thead>\n");
    both("      <tbody>\n        {visible.map((order) => (\n");
    change("          <tr key={order.orderId} onClick={() => onSelect(order.orderId)}>\n",
           "          <tr key={order.orderId} onClick={() => onOpenOrder(order.orderId)}>\n");
    both("            {COLUMNS.map((column) => (\n");
    both("              <td key={column.key} style={{ textAlign: column.align ?? \"left\" }}>\n");
    both("                {column.render ? column.render(order) : String(order[column.key] ?? \"\")}\n");
    both("              </td>\n            ))}\n");
    change(
        "            {stockById[order.sku] < LOW_STOCK_AT && <td className=\"low\">low stock</td>}\n",
        "            {(stockById[order.sku] ?? 0) < LOW_STOCK_AT && <td className=\"low\">Low stock</td>}\n");
    both("          </tr>\n        ))}\n      </tbody>\n    </table>\n  );\n}\n\n");
    both("export function pageCount(orders: Order[]): number {\n");
    both("  return Math.max(1, Math.ceil(orders.length / PAGE_SIZE));\n}\n");
    return {before, after};
}

const char* const k_dana_html =
    "<p>Hi Dana,</p>"
    "<p>Thanks for your patience with order <strong>#48213</strong>. The carrier confirmed a new pick-up, "
    "and "
    "your pallets leave our Reno warehouse on <em>Thursday morning</em>.</p>"
    "<ul><li>12 pallets of shelving units (SKU NS-4410)</li><li>4 pallets of fasteners (SKU "
    "NS-0932)</li></ul>"
    "<p>You can follow the shipment on the <a href=\"https://tracking.northstar.example/48213\">tracking "
    "page</a>. "
    "As an apology for the delay we have taken <strong>5%</strong> off the freight charge.</p>"
    "<blockquote>We need the shelving on site by the 14th at the latest. — Dana</blockquote>"
    "<p>Best regards,<br>Sam Ortiz<br>Northstar Supply Co.</p>";

const char* const k_ticket_html =
    "<p>Hello Mr. Okafor,</p>"
    "<p>I am sorry the replacement hinge kit arrived without the mounting screws. A complete kit ships today "
    "by "
    "express; no need to send anything back.</p>"
    "<ol><li>Tracking number: <code>1Z 999 AA1 01 2345 6784</code></li><li>Expected delivery: tomorrow "
    "before "
    "noon</li></ol>"
    "<p>Kind regards,<br>Northstar Supply Co. support</p>";

}  // namespace

JsonArray demo_deck() {
    auto [before, after] = order_table_sources();
    JsonValue acme_before = JsonObject{
        {"customer", "acme-hardware"},
        {"credit_limit", 5000},
        {"terms", "net-30"},
        {"contacts", JsonArray{JsonObject{{"id", "c-1"}, {"name", "Lena Park"}, {"role", "buyer"}},
                               JsonObject{{"id", "c-2"}, {"name", "Omar Haddad"}, {"role", "accounts"}},
                               JsonObject{{"id", "c-3"}, {"name", "Rita Gomez"}, {"role", "receiving"}}}},
        {"tags", JsonArray{"wholesale", "west"}},
        {"on_hold", false}};
    JsonValue acme_after = JsonObject{
        {"customer", "acme-hardware"},
        {"credit_limit", 8000},
        {"terms", "net-45"},
        // Rita moves to the top; Omar's role changes.
        {"contacts", JsonArray{JsonObject{{"id", "c-3"}, {"name", "Rita Gomez"}, {"role", "receiving"}},
                               JsonObject{{"id", "c-1"}, {"name", "Lena Park"}, {"role", "buyer"}},
                               JsonObject{{"id", "c-2"}, {"name", "Omar Haddad"}, {"role", "controller"}}}},
        {"tags", JsonArray{"wholesale", "west", "priority"}},
        {"review_by", "2026-03-31"}};
    JsonValue prices_before =
        JsonObject{{"list", "spring"}, {"skus", JsonArray{"NS-4410", "NS-0932", "NS-7781"}}};
    JsonValue prices_after =
        JsonObject{{"list", "spring"}, {"skus", JsonArray{"NS-7781", "NS-4410", "NS-0932"}}};
    return JsonArray{
        card("card-email-1", "EXTERNAL", "Reply to Dana Whitfield about the delayed pallet shipment",
             JsonObject{{"type", "email_draft"},
                        {"to", "dana.whitfield@harbor-fit.example"},
                        {"subject", "Re: Order #48213 — new ship date"},
                        {"body_html", k_dana_html}},
             0.92, minutes(12), JsonArray{"fact-order-48213", "fact-carrier-pickup", "fact-dana-email"}),
        card("card-email-2", "EXTERNAL", "Send a replacement hinge kit note to Emeka Okafor",
             JsonObject{{"type", "email_draft"},
                        {"to", "emeka.okafor@example.net"},
                        {"subject", "Your replacement hinge kit"},
                        {"body_html", k_ticket_html}},
             0.74, hours(27), JsonArray{"fact-ticket-2291"}),
        card("card-file-1", "REVERSIBLE", "Raise the low-stock threshold in OrderTable.tsx",
             JsonObject{{"type", "file_diff"},
                        {"path", "web/src/components/OrderTable.tsx"},
                        {"before", before},
                        {"after", after}},
             0.81, minutes(95), JsonArray{"fact-stockouts-march", "fact-repo-web"}),
        card("card-json-1", "IRREVERSIBLE", "Raise Acme Hardware's credit limit to $8,000",
             JsonObject{{"type", "json_diff"}, {"before", acme_before}, {"after", acme_after}}, 0.67,
             minutes(40), JsonArray{"fact-acme-payments", "fact-acme-orders"}),
        card("card-json-2", "IRREVERSIBLE", "Put NS-7781 first in the spring price list",
             JsonObject{{"type", "json_diff"}, {"before", prices_before}, {"after", prices_after}}, 0.58,
             hours(30), JsonArray{"fact-sales-ns7781"}),
        card("card-cal-1", "EXTERNAL", "Schedule the quarterly supplier review with Pinecrest",
             JsonObject{{"type", "calendar_event"},
                        {"event", JsonObject{{"title", "Quarterly supplier review — Pinecrest"},
                                             {"start", iso_time(hours(24 * 6))},
                                             {"end", iso_time(hours(24 * 6 + 1))},
                                             {"location", "Meeting room 2"},
                                             {"attendees", JsonArray{"ops@northstar.example",
                                                                     "accounts@pinecrest.example"}}}}},
             0.88, hours(3), JsonArray{"fact-pinecrest-contract"}),
        card("card-archive-1", "REVERSIBLE", "Archive 42 shipping notifications",
             JsonObject{{"type", "archive_batch"}, {"count", 42}}, 0.95, hours(26),
             JsonArray{"fact-inbox-rules"}),
        card("card-read-1", "READ", "Summarise yesterday's open orders",
             JsonObject{{"type", "generic"},
                        {"content", "Seven open orders, two past their ship date (#48213, #48230)."}},
             0.9, minutes(5), JsonArray{"fact-orders-open"}),
        card(
            "card-read-2", "READ", "Note: the Reno forklift inspection is due on Friday",
            JsonObject{{"type", "generic"}, {"content", "Inspection certificate RN-22 expires this Friday."}},
            0.83, hours(29), JsonArray{"fact-reno-facility"}),
    };
}

namespace {

JsonValue* find_card(Kernel& k, std::string_view id) {
    for (auto& c : k.cards) {
        if (text_of(c, "id") == id) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

void add_card_routes(httplib::Server& server, Kernel& k) {
    server.Get("/ipc/get_morning_cards", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        JsonArray shown;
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
        return [&k, action](const Req& req, Res& res) {
            auto body = json_body(req, res);
            if (!body) {
                return;
            }
            auto id = string_field(*body, "card_id", res);
            if (!id) {
                return;
            }
            const JsonValue* detail = body->find("edited_detail");
            if (action == Action::Edit && detail == nullptr) {
                reply_error(res, 400, "missing field edited_detail");
                return;
            }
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
        std::lock_guard lock(k.mutex);
        reply(res, JsonObject{{"ok", true}, {"intent_id", *intent}, {"submission_id", k.next("sub-")}});
    });
    server.Post("/ipc/resume_agent", [](const Req& req, Res& res) {
        auto step = body_string(req, res, "step_id");
        if (!step) {
            return;
        }
        reply(res, JsonObject{{"ok", true}, {"step_id", *step}, {"status", "resumed"}});
    });
}

}  // namespace devkernel
