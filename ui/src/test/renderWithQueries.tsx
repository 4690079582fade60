import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { createQueryClient } from "../lib/queryClient";

// Renders under a query cache of the test's own, as the app renders under the page's one. Views
// that share a cache are rendered with the same client.
export function renderWithQueries(ui: ReactElement, client: QueryClient = createQueryClient()) {
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  return render(ui, { wrapper });
}
