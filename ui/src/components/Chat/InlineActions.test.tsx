import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setCsrfToken } from "../../lib/api";
import type { JsonSchema } from "../../lib/types/chat";
import { installKernel, json, openStream, sse, type StandInKernel } from "../../test/standInKernel";
import { InlineCard } from "./InlineCard";
import { InlineGenApp } from "./InlineGenApp";

let kernel: StandInKernel;
const APPROVE = "POST /ipc/chat/cards/k1/approve";
const button = (name: string) => screen.getByRole("button", { name });

beforeEach(() => {
  setCsrfToken("tok");
  kernel = installKernel();
});
afterEach(() => {
  vi.unstubAllGlobals();
  setCsrfToken("");
});

const drawCard = () => render(<InlineCard cardId="k1" prompt="Move the file?" args={{ path: "a.txt" }} />);

describe("InlineCard", () => {
  it("shows Working… while the stream runs and ends approved on approve_completed", async () => {
    const stream = openStream();
    kernel.on(APPROVE, () => stream.response);
    drawCard();
    fireEvent.click(button("Approve"));
    expect(await screen.findByRole("button", { name: "Working…" })).toBeDisabled();
    expect(button("Edit")).toBeDisabled();
    expect(kernel.requests[0]).toMatchObject({ body: undefined, headers: { "X-CSRF-Token": "tok" } });
    act(() => {
      stream.send("thinking", { phase: "executing" });
      stream.send("approve_completed", { action_id: 1 });
      stream.send("message_committed", {});
      stream.send("done", {});
      stream.end();
    });
    expect(await screen.findByText("✓ Approved.")).toBeInTheDocument();
  });

  it.each([
    ["a stream with only done", () => sse(["done", {}]), null],
    ["an error event without a message", () => sse(["error", {}], ["done", {}]), "approve failed"],
    ["an error event with a message", () => sse(["error", { message: "tool crashed" }]), "tool crashed"],
    ["a 409 reply", () => json(409, { error: "already approved" }), "approve failed: HTTP 409"],
    ["a transport failure", () => Promise.reject(new TypeError("Failed to fetch")), "Failed to fetch"],
  ])("returns to pending after %s", async (_label, reply, error) => {
    kernel.on(APPROVE, reply);
    drawCard();
    fireEvent.click(button("Approve"));
    await waitFor(() => expect(button("Approve")).toBeEnabled());
    expect(button("Edit")).toBeEnabled();
    expect(button("Discard")).toBeEnabled();
    if (error) expect(screen.getByText(error)).toBeInTheDocument();
  });

  it("saves an edit only when the draft is JSON, and shows the arguments as received", async () => {
    kernel.on("POST /ipc/chat/cards/k1/edit", () => json(200, { status: "edited", action_id: null, undo_id: null, detail: {} }));
    drawCard();
    fireEvent.click(button("Edit"));
    expect(button("Approve")).toBeDisabled();
    const draft = screen.getByLabelText("Arguments");
    expect(draft).toHaveValue('{\n  "path": "a.txt"\n}');
    fireEvent.change(draft, { target: { value: '{"path": "b.txt"' } });
    fireEvent.click(button("Save"));
    expect(screen.getByText(/^Invalid JSON: /)).toBeInTheDocument();
    expect(kernel.requests).toHaveLength(0);

    fireEvent.change(draft, { target: { value: '{"path": "b.txt"}' } });
    let saved: () => void = () => undefined;
    kernel.on("POST /ipc/chat/cards/k1/edit", () => new Promise((r) => (saved = () => r(json(200, { status: "edited", action_id: null, undo_id: null, detail: {} })))));
    fireEvent.click(button("Save"));
    // While the save runs, nothing else can be started on the card.
    await waitFor(() => expect(button("Discard")).toBeDisabled());
    expect(button("Save")).toBeDisabled();
    expect(button("Approve")).toBeDisabled();
    act(() => saved());
    await screen.findByRole("button", { name: "Edit" });
    expect(button("Discard")).toBeEnabled();
    expect(kernel.requests[0]).toMatchObject({ body: { patch: { path: "b.txt" } } });
    expect(screen.queryByText(/Invalid JSON/)).toBeNull();
    expect(screen.getByText(/"a\.txt"/)).toBeInTheDocument();
    fireEvent.click(button("Edit"));
    expect(screen.getByLabelText("Arguments")).toHaveValue('{"path": "b.txt"}');
  });

  it("keeps editing after a failed save and is discarded only on success", async () => {
    kernel.on("POST /ipc/chat/cards/k1/edit", () => json(500, { error: "card is locked" }));
    let discard = () => json(404, { error: "no such card" });
    kernel.on("POST /ipc/chat/cards/k1/discard", () => discard());
    drawCard();
    fireEvent.click(button("Edit"));
    fireEvent.click(button("Save"));
    expect(await screen.findByText("card is locked")).toBeInTheDocument();
    expect(button("Save")).toBeEnabled();
    fireEvent.click(button("Discard"));
    expect(await screen.findByText("no such card")).toBeInTheDocument();
    discard = () => json(200, { status: "discarded", action_id: null, undo_id: null, detail: {} });
    fireEvent.click(button("Discard"));
    expect(await screen.findByText("Discarded.")).toBeInTheDocument();
  });
});

const FORM: JsonSchema = {
  type: "object",
  properties: {
    email: { type: "string", format: "email" },
    size: { enum: ["S", "M"] },
    count: { type: "number" },
    agree: { type: "boolean" },
    note: { type: "string" },
    tags: { type: "array", items: { type: "string" } },
  },
  required: ["email", "size", "agree"],
};

describe("InlineGenApp", () => {
  // The validator loads on the first submit; load it once here so that a slow first module load
  // does not count against the waits below.
  beforeAll(async () => {
    await import("../../lib/jsonschema-to-validator");
  });

  it("shows one message per field, then hands on the accepted values", async () => {
    const onSubmit = vi.fn();
    render(<InlineGenApp prompt="Your details" schema={FORM} archetype="form" onSubmit={onSubmit} />);
    expect(document.querySelector("form")).toHaveAttribute("data-archetype", "form");
    fireEvent.change(screen.getByLabelText("email"), { target: { value: "nope" } });
    fireEvent.change(screen.getByLabelText("size"), { target: { value: "" } });
    fireEvent.click(button("Submit"));
    expect(await screen.findByText("Invalid email")).toBeInTheDocument();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(screen.getByText("Invalid enum value. Expected 'S' | 'M', received ''")).toBeInTheDocument();
    expect(screen.getByText("Required")).toBeInTheDocument();
    // Each error is its field's description, and the first field in error has the focus.
    const email = screen.getByLabelText("email");
    expect(email).toHaveAttribute("aria-invalid", "true");
    expect(email).toHaveAccessibleDescription("Invalid email");
    expect(screen.getByLabelText("agree")).toHaveAccessibleDescription("Required");
    expect(screen.getByLabelText("note")).not.toHaveAttribute("aria-invalid");
    await waitFor(() => expect(document.activeElement).toBe(email));

    // A list takes values between commas or line breaks; an emptied optional text is left out.
    fireEvent.change(screen.getByLabelText("tags"), { target: { value: "red, green\nblue" } });
    fireEvent.change(screen.getByLabelText("note"), { target: { value: "x" } });
    fireEvent.change(screen.getByLabelText("note"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("email"), { target: { value: "a@b.example" } });
    fireEvent.change(screen.getByLabelText("size"), { target: { value: "M" } });
    fireEvent.click(screen.getByLabelText("agree"));
    fireEvent.click(screen.getByLabelText("agree"));
    fireEvent.change(screen.getByLabelText("count"), { target: { value: "3" } });
    fireEvent.change(screen.getByLabelText("count"), { target: { value: "" } });
    fireEvent.click(button("Submit"));
    await waitFor(() =>
      expect(onSubmit).toHaveBeenCalledWith({ email: "a@b.example", size: "M", agree: false, count: 0, tags: ["red", "green", "blue"] }),
    );
    // Emptied again, the list is left out too.
    fireEvent.change(screen.getByLabelText("tags"), { target: { value: " , " } });
    fireEvent.click(button("Submit"));
    await waitFor(() => expect(onSubmit).toHaveBeenLastCalledWith({ email: "a@b.example", size: "M", agree: false, count: 0 }));
    expect(screen.queryByText("Required")).toBeNull();
    fireEvent.click(button("Submit"));
    await waitFor(() => expect(onSubmit).toHaveBeenCalledTimes(3));
  });

  it("does nothing on submit when the schema cannot be checked", async () => {
    const onSubmit = vi.fn();
    render(<InlineGenApp prompt="p" schema={{ type: "object", properties: { x: {} } }} archetype="form" onSubmit={onSubmit} />);
    expect(screen.getByLabelText("x")).toHaveAttribute("type", "text");
    fireEvent.click(button("Submit"));
    await act(async () => {
      await import("../../lib/jsonschema-to-validator");
    });
    expect(onSubmit).not.toHaveBeenCalled();
  });
});
