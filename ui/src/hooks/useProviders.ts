import { useQuery, type UseQueryResult } from "@tanstack/react-query";
import { api } from "../lib/api";

// The data sources the kernel can connect, for the connect panel's offers.
export const PROVIDERS_KEY = ["providers"] as const;

export interface ProvidersReply {
  providers?: unknown;
}

export function fetchProviders(): Promise<ProvidersReply> {
  return api.get<ProvidersReply>("/ipc/providers");
}

export function useProviders(): UseQueryResult<ProvidersReply> {
  return useQuery({ queryKey: PROVIDERS_KEY, queryFn: fetchProviders });
}
