import { useEffect, useRef, useState, type ReactNode } from 'react';
import { authApi } from '../../api/auth';
import { Button, SearchInput } from '../../components';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { navigate, replaceRoute, useLocation } from '../../lib/router';
import { Logo } from './Logo';
import { filterMenu, findRoute, isEntryActive } from './menu';
import { useBadges } from './useBadges';
import { useGlobalSearch } from './useGlobalSearch';

export function AppShell({ orgName, onLogout }: { orgName: string | null; onLogout: () => void }) {
  const location = useLocation();
  const found = findRoute(location.path);
  useEffect(() => {
    if (!found) replaceRoute('/');
  }, [found]);

  const badges = useBadges();
  const [query, setQuery] = useState('');
  const [focused, setFocused] = useState(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout>>();
  const groups = filterMenu(query);
  const search = useGlobalSearch(query, groups.length > 0);

  const choose = (to: string) => {
    setQuery('');
    search.clear();
    setFocused(false);
    navigate(to);
  };

  async function logout() {
    try {
      await authApi.logout();
    } catch {
      // The token is gone either way; the login follows.
    }
    onLogout();
  }

  const result = search.result;
  const showResult =
    focused && result && (result.requests.length > 0 || result.patients.length > 0 || result.partners.length > 0);

  return (
    <div className="flex h-full">
      <aside className="flex w-64 shrink-0 flex-col border-r border-slate-200 bg-white">
        <div className="flex items-center gap-3 p-4">
          <Logo />
          <div className="min-w-0">
            <div className="truncate text-sm font-semibold">{orgName || 'Veltrano Pflegedienst'}</div>
            <div className="text-xs text-slate-500">
              Veltrano <span className="text-brand">Pflegedienst</span>
            </div>
          </div>
        </div>
        {/* Focus moving from the field into the result list keeps the list open. */}
        <div
          className="relative px-3 pb-2"
          onFocus={() => {
            clearTimeout(blurTimer.current);
            setFocused(true);
          }}
          onBlur={() => {
            blurTimer.current = setTimeout(() => setFocused(false), 150);
          }}
        >
          <SearchInput value={query} onChange={setQuery} placeholder="Menü, Patient, Anfrage…" label="Suche" />
          {showResult && (
            <div role="listbox" aria-label="Suchergebnisse" className="absolute left-3 right-3 z-20 mt-1 max-h-96 overflow-auto rounded-lg border border-slate-200 bg-white p-1 shadow-lg">
              {result.requests.length > 0 && <ResultHeading>Anfragen</ResultHeading>}
              {result.requests.map((r) => (
                <ResultItem key={r.id} onChoose={() => choose('/anfrage/' + r.id)}>
                  {r.patient_last_name}, {r.patient_first_name} · {labelOf(REQUEST_TYPE_LABELS, r.request_type)}
                </ResultItem>
              ))}
              {result.patients.length > 0 && <ResultHeading>Patienten</ResultHeading>}
              {result.patients.map((p) => (
                <ResultItem key={`${p.last_name}|${p.first_name}|${p.dob}`} onChoose={() => choose('/archiv?q=' + encodeURIComponent(p.last_name))}>
                  {p.last_name}, {p.first_name}
                </ResultItem>
              ))}
              {result.partners.length > 0 && <ResultHeading>Partner</ResultHeading>}
              {result.partners.map((p) => (
                <ResultItem key={p.id} onChoose={() => choose('/archiv?partner_id=' + encodeURIComponent(p.id))}>
                  {p.name}
                </ResultItem>
              ))}
            </div>
          )}
        </div>
        <nav aria-label="Hauptmenü" className="flex-1 overflow-auto px-3">
          {groups.map((group) => (
            <div key={group.group} className="mb-3">
              <div className="px-2 py-1 text-xs font-semibold uppercase tracking-wide text-slate-400">{group.group}</div>
              {group.entries.map((entry) => {
                const active = isEntryActive(entry, location.path);
                const count = entry.badge ? badges[entry.badge] : 0;
                return (
                  <a
                    key={entry.route}
                    href={'#' + entry.route}
                    aria-current={active ? 'page' : undefined}
                    className={`flex items-center justify-between rounded-lg px-2 py-1.5 text-sm focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 ${
                      active ? 'bg-blue-50 font-medium text-blue-700' : 'text-slate-700 hover:bg-slate-100'
                    }`}
                  >
                    {entry.label}
                    {count > 0 && (
                      <span className="rounded-full bg-brand px-2 text-xs font-semibold text-white" aria-label={`${count} neu`}>
                        {count}
                      </span>
                    )}
                  </a>
                );
              })}
            </div>
          ))}
        </nav>
        <div className="flex items-center justify-between border-t border-slate-200 p-3">
          <span className="flex items-center gap-2 text-xs text-slate-600">
            <span aria-hidden className="h-2 w-2 rounded-full bg-emerald-500" />
            Entsperrt
          </span>
          <Button variant="ghost" onClick={logout}>
            Abmelden
          </Button>
        </div>
      </aside>
      <main className="flex-1 overflow-auto p-8">
        {found && (
          <found.route.screen
            key={location.path}
            params={found.params}
            query={location.query}
            state={location.state}
            orgName={orgName}
          />
        )}
      </main>
    </div>
  );
}

function ResultHeading({ children }: { children: string }) {
  return <div className="px-2 pt-2 text-xs font-semibold uppercase text-slate-400">{children}</div>;
}

function ResultItem({ onChoose, children }: { onChoose: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="option"
      aria-selected={false}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onChoose}
      className="block w-full rounded px-2 py-1.5 text-left text-sm hover:bg-slate-100 focus-visible:bg-slate-100 focus-visible:outline-none"
    >
      {children}
    </button>
  );
}
