/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_BRELLWYN_PRODUCT_WEBSITE?: string;
}
