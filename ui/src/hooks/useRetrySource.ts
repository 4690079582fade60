import { useMutation, useQueryClient } from "@tanstack/react-query";
import { api } from "../lib/api";
import { SETUP_STATUS_KEY } from "./useSetupStatus";

// The source id goes into the path as the kernel gave it.
export function useRetrySource() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => api.post(`/ipc/setup/sources/${id}/retry`),
    onSuccess: () => client.invalidateQueries({ queryKey: SETUP_STATUS_KEY }),
  });
}
