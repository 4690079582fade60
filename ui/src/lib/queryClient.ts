import { QueryClient } from "@tanstack/react-query";

export const QUERY_STALE_MS = 5000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: QUERY_STALE_MS, refetchOnWindowFocus: false, retry: 1 },
    },
  });
}

// The page's one query cache.
export const queryClient = createQueryClient();
