import { render, screen } from "@testing-library/react";
import { channel } from "../test/standInChannel";
import { fetchFlags, resetFeatureFlagsForTests, useFeatureFlags } from "./useFeatureFlags";

function Flags() {
  const f = useFeatureFlags();
  return <span>{`${f.demo_mode}/${f.force_wizard}`}</span>;
}

describe("feature flags", () => {
  beforeEach(() => resetFeatureFlagsForTests());

  it("shares one pending call among callers and never asks again after a success", async () => {
    let answer: (v: unknown) => void = () => undefined;
    channel.on("get_feature_flags", () => new Promise((r) => (answer = r)));
    const a = fetchFlags();
    const b = fetchFlags();
    render(
      <>
        <Flags />
        <Flags />
      </>,
    );
    await vi.waitFor(() => expect(channel.callsOf("get_feature_flags")).toHaveLength(1));
    expect(screen.getAllByText("false/false")).toHaveLength(2);
    answer({ demo_mode: false, force_wizard: true });
    await expect(a).resolves.toEqual({ demo_mode: false, force_wizard: true });
    await expect(b).resolves.toEqual({ demo_mode: false, force_wizard: true });
    await vi.waitFor(() => expect(screen.getAllByText("false/true")).toHaveLength(2));
    render(<Flags />);
    expect(screen.getAllByText("false/true")).toHaveLength(3);
    await fetchFlags();
    expect(channel.callsOf("get_feature_flags")).toHaveLength(1);
  });

  it("keeps the defaults after a failure and asks again at the next mount", async () => {
    channel.on("get_feature_flags", () => {
      throw "no shell";
    });
    const first = render(<Flags />);
    await vi.waitFor(() => expect(channel.callsOf("get_feature_flags")).toHaveLength(1));
    expect(screen.getByText("false/false")).toBeInTheDocument();
    first.unmount();
    channel.on("get_feature_flags", () => ({ demo_mode: true, force_wizard: false }));
    render(<Flags />);
    await vi.waitFor(() => expect(screen.getByText("true/false")).toBeInTheDocument());
    expect(channel.callsOf("get_feature_flags")).toHaveLength(2);
  });
});
