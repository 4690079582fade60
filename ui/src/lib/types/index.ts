// Records as the page reads them from the desktop shell and the kernel. The page trusts their
// shape and checks nothing; views fall back to their own texts where a member is missing.

export type BootstrapPhase =
  | "idle"
  | "checking"
  | "manifest"
  | "downloading_core"
  | "verifying_core"
  | "unpacking_core"
  | "ready"
  | "error";

export type BootstrapErrorKind = "network" | "signature" | "hash" | "disk" | "version_mismatch";

export interface BootstrapError {
  kind: BootstrapErrorKind;
  message: string;
}

export interface BootstrapState {
  phase: BootstrapPhase;
  bytes_downloaded: number;
  bytes_total: number | null;
  error: BootstrapError | null;
  attempt: [number, number] | null;
}

export interface WizardState {
  completed: boolean;
  completed_at: string | null;
  current_step: string;
  updated_at: string;
  demo_mode: boolean;
  files_root: string | null;
  demo_deck: string | null;
}

export interface FeatureFlags {
  demo_mode: boolean;
  force_wizard: boolean;
}

export type ModelChoice = "local" | "byo" | "skip";

export type ModelProvider = "anthropic" | "openai" | "google" | "xai" | "mistral" | "openai_compatible";

export interface ModelState {
  choice: ModelChoice | null;
  byo_providers: ModelProvider[];
  local_model_id?: string | null;
}

export type ModelDownloadPhase = "pending" | "running" | "done" | "error" | "cancelled";

export interface ModelDownloadProgress {
  phase: ModelDownloadPhase;
  bytes_done: number;
  bytes_total: number | null;
  error: string | null;
}

export interface JobReply {
  job_id: string;
}

export interface ByoClaudeState {
  status: "connected" | "disabled" | "absent";
  subscription_label?: string;
  job_id?: string;
  job_status?: string;
  error?: string;
}

export type ModelTier = "small" | "balanced" | "powerful" | "reasoning";

export interface CatalogEntry {
  id: string;
  tier: ModelTier;
  display_name: string;
}

export type QualityVerdict = "pass" | "fail" | "unknown";

export interface QualityEntry {
  model_id: string;
  display_name: string;
  verdict: QualityVerdict;
  measured_at: string | null;
}

export type RoutingRole = "executive" | "critic" | "triage" | "research" | "genapp" | "extraction";

export interface RoutedModel {
  kind: string;
  provider?: string;
  model_id: string;
  reason: string;
  cost_warning: string | null;
}

export interface SetupSourceStatus {
  id: string;
  provider: string;
  account_label: string;
  status: "synced" | "indexing" | "pending" | "paused" | "error";
  error: string | null;
}

export interface SetupStatus {
  ready: boolean;
  sources: SetupSourceStatus[];
  local_model: { downloading: boolean; phase: string };
  embedding_model: { installed: boolean; phase: string; error: string | null };
}

export type ActionClass = "READ" | "REVERSIBLE" | "IRREVERSIBLE" | "EXTERNAL";

export type CardDetail =
  | { type: "email_draft"; to: string; subject: string; body_html: string }
  | { type: "file_diff"; path: string; before: string; after: string }
  | { type: "json_diff"; before: unknown; after: unknown }
  | { type: "calendar_event"; event: unknown }
  | { type: "archive_batch"; count: number }
  | { type: "generic"; content: string };

export interface GroundingReceipt {
  model_version: string;
  confidence: number;
  as_of: string;
  source_fact_ids: string[];
}

export interface MorningCard {
  id: string;
  action_class: ActionClass;
  created_at: string;
  status: string;
  summary: string;
  detail: CardDetail;
  grounding: GroundingReceipt;
}

export interface PickedFolder {
  path: string | null;
}

type NoArgs = Record<string, never>;

// The desktop shell's commands that the page calls: argument object (snake_case keys) and the
// reply as the page reads it. `unknown` marks replies that are not read.
export interface IpcCommands {
  get_bootstrap_state: { args: NoArgs; reply: BootstrapState };
  retry_bootstrap: { args: NoArgs; reply: unknown };
  open_bootstrap_logs: { args: NoArgs; reply: unknown };
  get_feature_flags: { args: NoArgs; reply: FeatureFlags };
  get_wizard_state: { args: NoArgs; reply: WizardState };
  get_pending_count: { args: NoArgs; reply: number };
  open_chat_in_browser: { args: NoArgs; reply: string };
  set_wizard_state: { args: { current_step: string } | { completed: true }; reply: unknown };
  model_state: { args: NoArgs; reply: ModelState };
  model_select: { args: { choice: ModelChoice }; reply: unknown };
  model_download_start: { args: NoArgs; reply: JobReply };
  model_download_status: { args: { job_id: string }; reply: ModelDownloadProgress };
  model_download_cancel: { args: { job_id: string }; reply: unknown };
  store_oauth_token: { args: { service: string; token: string }; reply: unknown };
  model_byo_key_set: { args: { provider: ModelProvider }; reply: unknown };
  byo_claude_state: { args: NoArgs; reply: ByoClaudeState };
  byo_claude_start: { args: NoArgs; reply: JobReply };
  byo_claude_disconnect: { args: NoArgs; reply: unknown };
  byo_claude_sign_in_again: { args: NoArgs; reply: unknown };
  model_byo_key_clear: { args: { provider: string }; reply: unknown };
  get_model_catalog: { args: NoArgs; reply: { models: CatalogEntry[] } };
  get_model_quality: { args: NoArgs; reply: { models: QualityEntry[] } };
  get_setup_status: { args: NoArgs; reply: SetupStatus };
  model_route_resolve: { args: { role: RoutingRole }; reply: RoutedModel };
  get_morning_cards: { args: NoArgs; reply: MorningCard[] };
  approve_card: { args: { card_id: string }; reply: unknown };
  undo_card: { args: { card_id: string }; reply: unknown };
  edit_card: { args: { card_id: string; edited_detail: CardDetail }; reply: unknown };
  pick_folder: { args: NoArgs; reply: PickedFolder };
}

export type IpcCommand = keyof IpcCommands;

// The object that the desktop shell injects into its own web view before the page's scripts.
export interface PageChannel {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  register(fn: (payload: unknown) => void): number;
  unregister(id: number): void;
  emit(handler: number, payload: unknown): void;
}

declare global {
  interface Window {
    __BRELLWYN_CHANNEL__?: PageChannel;
  }
}
