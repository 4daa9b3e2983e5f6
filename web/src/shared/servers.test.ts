import { describe, expect, it } from 'vitest';
import { isServerId, serverBaseUrl, serverById, serverEntry, SERVERS } from './servers';

describe('servers', () => {
  it('holds one entry built from the build’s origins', () => {
    expect(SERVERS).toEqual([
      {
        value: 'tamselflow',
        label: 'Quendle (api.quendle.com/quendle)',
        baseUrl: 'https://api.quendle.com/quendle',
        websiteOrigin: 'https://quendle.com',
        authMode: 'website_pkce',
      },
    ]);
  });

  it('keeps a port of the service origin in the label and the base URL', () => {
    const entry = serverEntry('https://localhost:8443', 'https://localhost:9443');
    expect(entry.label).toBe('Quendle (localhost:8443/quendle)');
    expect(entry.baseUrl).toBe('https://localhost:8443/quendle');
    expect(entry.websiteOrigin).toBe('https://localhost:9443');
  });

  it('looks up only "tamselflow"', () => {
    expect(isServerId('tamselflow')).toBe(true);
    expect(isServerId('tamselflow-test')).toBe(false);
    expect(serverBaseUrl('tamselflow')).toBe('https://api.quendle.com/quendle');
    expect(serverById('quendle')).toBeUndefined();
    expect(serverBaseUrl('')).toBeUndefined();
  });
});
