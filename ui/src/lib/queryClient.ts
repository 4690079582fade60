import { QueryClient } from "@tanstack/react-query";

export const QUERY_STALE_MS = 5000;

export function createQueryClient(): QueryClient {
  // The shell's commands and the kernel's 127.0.0.1 routes need no network, so nothing waits for
  // the browser to report one.
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: QUERY_STALE_MS, refetchOnWindowFocus: false, retry: 1, networkMode: "always" },
      mutations: { networkMode: "always" },
    },
  });
}

// The page's one query cache.
export const queryClient = createQueryClient();
