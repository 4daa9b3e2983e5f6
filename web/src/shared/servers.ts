// The one server the pages talk to. The settings record can select no other.

export type ServerId = 'tamselflow';
export type AuthMode = 'website_pkce';

export interface ServerEntry {
  value: ServerId;
  label: string;
  /** The base of every service call of the pages; pushed to the native side as the API base URL. */
  baseUrl: string;
  /** Only for links out of the application; matches the native side's web site. */
  websiteOrigin: string;
  authMode: AuthMode;
}

export const DEFAULT_SERVER_ID: ServerId = 'tamselflow';

const API_BASE_PATH = '/quendle';

/** Builds the entry for a service origin; the build's origins give SERVERS. */
export function serverEntry(serviceOrigin: string, websiteOrigin: string): ServerEntry {
  const host = new URL(serviceOrigin).host;
  return {
    value: DEFAULT_SERVER_ID,
    label: `Quendle (${host}${API_BASE_PATH})`,
    baseUrl: `${serviceOrigin}${API_BASE_PATH}`,
    websiteOrigin,
    authMode: 'website_pkce',
  };
}

export const SERVERS: readonly ServerEntry[] = Object.freeze([
  Object.freeze(serverEntry(__QUENDLE_SERVICE_ORIGIN__, __QUENDLE_WEBSITE_ORIGIN__)),
]);

export function isServerId(value: unknown): value is ServerId {
  return value === DEFAULT_SERVER_ID;
}

export function serverById(id: string): ServerEntry | undefined {
  return SERVERS.find((server) => server.value === id);
}

export function serverBaseUrl(id: string): string | undefined {
  return serverById(id)?.baseUrl;
}
