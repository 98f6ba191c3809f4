/// <reference types="vite/client" />

declare const __WF_VERSION__: string;
