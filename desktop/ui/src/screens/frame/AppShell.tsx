// The application frame: sidebar with search, menu, badges and the
// connection state in its foot, and the screen the route table picks; over
// it, in a session opened with the recovery code, the note that says so.
import { Suspense, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Menu, X } from 'lucide-react';
import type { SearchResult } from '../../api/types';
import { Button, IsolatedText, LoadingText, SearchInput } from '../../components';
import { useFocusClearOfBars } from '../../hooks/useFocusClearOfBars';
import { useFocusOnChange } from '../../hooks/useFocusOnChange';
import { useLocation } from '../../hooks/useLocation';
import { useScreenFileLoading } from '../../hooks/useResource';
import { useRecoveryAccess } from '../../hooks/useRecoveryAccess';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { patientParams } from '../../lib/people';
import { navigate, replaceRoute } from '../../lib/router';
import { isolated, patientNameParts, type TextPart } from '../../lib/textParts';
import { Logo } from './Logo';
import { RecoveryBanner } from './RecoveryBanner';
import { filterMenu, findRoute, isEntryActive } from './menu';
import { useBadges } from './useBadges';
import { useDocumentTitle } from './useDocumentTitle';
import { useGlobalSearch } from './useGlobalSearch';
import { useLogout } from './useLogout';

interface Hit {
  key: string;
  section: 'Anfragen' | 'Patienten' | 'Partner';
  label: TextPart[];
  to: string;
}

// The server's answer as one list, in the order it is shown.
function hitsOf(result: SearchResult | null): Hit[] {
  if (!result) return [];
  return [
    ...result.requests.map((r) => ({
      key: 'r' + r.id,
      section: 'Anfragen' as const,
      label: [...patientNameParts(r.patient_last_name, r.patient_first_name), ' · ', labelOf(REQUEST_TYPE_LABELS, r.request_type)],
      to: '/anfrage/' + r.id,
    })),
    ...result.patients.map((p) => ({
      key: `p${p.last_name}|${p.first_name}|${p.dob}`,
      section: 'Patienten' as const,
      label: patientNameParts(p.last_name, p.first_name),
      to: '/archiv?' + patientParams(p),
    })),
    ...result.partners.map((p) => ({
      key: 'a' + p.id,
      section: 'Partner' as const,
      label: [isolated(p.name)],
      to: '/archiv?partner_id=' + encodeURIComponent(p.id),
    })),
  ];
}

export function AppShell({ orgName, onLogout, covered = false }: { orgName: string | null; onLogout: () => void; covered?: boolean }) {
  const location = useLocation();
  const found = findRoute(location.path);
  useEffect(() => {
    if (!found) replaceRoute('/');
  }, [found]);

  // The screen is drawn again only when the address or the organisation's
  // name changes, not with every answer of the sidebar's counters or each
  // key typed into its search: a screen with a long list would redraw it.
  const screen = useMemo(
    () =>
      found && (
        <found.route.screen
          key={location.path}
          params={found.params}
          query={location.query}
          state={location.state}
          orgName={orgName}
        />
      ),
    // `found` is read from `location`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [location, orgName],
  );

  const badges = useBadges();
  const [query, setQuery] = useState('');
  const [focused, setFocused] = useState(false);
  const [active, setActive] = useState(-1);
  const blurTimer = useRef<ReturnType<typeof setTimeout>>();
  const listId = useId();
  const groups = filterMenu(query);
  const search = useGlobalSearch(query, groups.length > 0);
  const hits = hitsOf(search.result);
  const showResult = focused && hits.length > 0;

  useEffect(() => {
    setActive(-1);
  }, [search.result]);

  const main = useRef<HTMLElement>(null);
  // In a narrow window (a large zoom) the sidebar folds away behind the
  // menu button and opens over the screen; a screen chosen in it, or
  // Escape, folds it again, Escape with the focus back on the button.
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButtonId = useId();
  const sidebar = useRef<HTMLElement>(null);
  const sidebarId = useId();
  useEffect(() => {
    setMenuOpen(false);
  }, [location.path]);
  useEffect(() => {
    if (menuOpen) sidebar.current?.querySelector<HTMLElement>('input, a, button')?.focus();
  }, [menuOpen]);
  useFocusOnChange(main, location.path, 'h1');
  useFocusClearOfBars(main);
  useDocumentTitle(main, location.path, found?.route, covered);
  // The search is done with: its field lets go of the focus, which moves on
  // to the screen just opened.
  const choose = (to: string) => {
    setQuery('');
    search.clear();
    setFocused(false);
    navigate(to);
    main.current?.focus();
  };

  // Arrow keys walk the hits, Enter opens the chosen one; with the menu
  // filtered and no hit chosen, Enter opens the first entry left.
  function onSearchKey(e: KeyboardEvent<HTMLInputElement>) {
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && showResult) {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setActive((i) => (i === -1 && step < 0 ? hits.length - 1 : (i + step + hits.length) % hits.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (showResult) choose(hits[Math.max(active, 0)].to);
      else if (query.trim() && groups.length > 0) choose(groups[0].entries[0].route);
    }
  }

  const logout = useLogout(onLogout);
  const recovery = useRecoveryAccess();

  return (
    <div className="flex h-full">
      {/* The first Tab stop: past the sidebar's search and menu to the screen. */}
      <button
        type="button"
        onClick={() => {
          const heading = main.current?.querySelector<HTMLElement>('h1');
          if (heading && !heading.hasAttribute('tabindex')) heading.tabIndex = -1;
          (heading ?? main.current)?.focus();
        }}
        className="sr-only shrink-0 rounded-lg bg-white px-4 py-2 text-sm font-medium text-blue-700 underline focus:not-sr-only focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-600"
      >
        Zum Inhalt springen
      </button>
      <aside
        ref={sidebar}
        id={sidebarId}
        aria-label="Seitenleiste"
        onKeyDown={(e) => {
          if (e.key !== 'Escape' || !menuOpen || e.defaultPrevented) return;
          setMenuOpen(false);
          document.getElementById(menuButtonId)?.focus();
        }}
        className={`w-64 shrink-0 flex-col border-r border-slate-200 bg-white md:flex ${menuOpen ? 'fixed bottom-0 left-0 top-0 z-50 flex' : 'hidden'}`}
      >
        <div className="flex items-center gap-3 p-4">
          <Logo />
          <div className="min-w-0">
            {/* Two lines for a long name; the whole of it on hover. */}
            <div className="line-clamp-2 break-words text-sm font-semibold" title={orgName || undefined}>
              {orgName || 'Veltrano Pflegedienst'}
            </div>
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
          <SearchInput
            value={query}
            onChange={setQuery}
            placeholder="Menü, Patient, Anfrage…"
            label="Suche"
            role="combobox"
            aria-expanded={showResult}
            aria-controls={listId}
            aria-autocomplete="list"
            aria-activedescendant={showResult && active >= 0 ? `${listId}-${active}` : undefined}
            onKeyDown={onSearchKey}
          />
          {showResult && (
            <div
              id={listId}
              role="listbox"
              aria-label="Suchergebnisse"
              className="absolute left-3 right-3 z-20 mt-1 max-h-96 overflow-auto rounded-lg border border-slate-200 bg-white p-1 shadow-lg"
            >
              {(['Anfragen', 'Patienten', 'Partner'] as const).map((section) => {
                const inSection = hits.filter((h) => h.section === section);
                if (inSection.length === 0) return null;
                return (
                  <div key={section} role="group" aria-label={section}>
                    <div aria-hidden className="px-2 pt-2 text-xs font-semibold uppercase text-slate-400">
                      {section}
                    </div>
                    {inSection.map((hit) => {
                      const i = hits.indexOf(hit);
                      return (
                        <button
                          key={hit.key}
                          type="button"
                          id={`${listId}-${i}`}
                          role="option"
                          aria-selected={i === active}
                          onMouseDown={(e) => e.preventDefault()}
                          onClick={() => choose(hit.to)}
                          className={`block w-full rounded px-2 py-1.5 text-left text-sm hover:bg-slate-100 focus-visible:bg-slate-100 focus-visible:outline-none ${
                            i === active ? 'bg-blue-50 text-blue-800' : ''
                          }`}
                        >
                          <IsolatedText parts={hit.label} />
                        </button>
                      );
                    })}
                  </div>
                );
              })}
            </div>
          )}
        </div>
        <nav aria-label="Hauptmenü" className="flex-1 overflow-auto px-3">
          {groups.map((group) => (
            <div key={group.group} className="mb-3">
              <div className="px-2 py-1 text-xs font-semibold uppercase tracking-wide text-slate-400">{group.group}</div>
              {group.entries.map((entry) => {
                const current = isEntryActive(entry, location.path);
                const count = entry.badge ? badges.counts[entry.badge] : 0;
                const stale = entry.badge ? badges.stale[entry.badge] : false;
                return (
                  <a
                    key={entry.route}
                    href={'#' + entry.route}
                    aria-current={current ? 'page' : undefined}
                    className={`flex items-center gap-2 rounded-lg px-2 py-1.5 text-sm focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 ${
                      current ? 'bg-blue-50 font-medium text-blue-700' : 'text-slate-700 hover:bg-slate-100'
                    }`}
                  >
                    <entry.icon aria-hidden className="h-4 w-4 shrink-0" />
                    {entry.label}
                    {count > 0 && (
                      <span
                        className={`ml-auto rounded-full px-2 text-xs font-semibold ${stale ? 'bg-slate-200 text-slate-600' : 'bg-brand text-white'}`}
                        aria-label={stale ? `${count} neu, nicht aktuell` : `${count} neu`}
                        title={stale ? 'Stand der letzten Verbindung, nicht aktuell' : undefined}
                        data-stale={stale || undefined}
                      >
                        {count}
                      </span>
                    )}
                  </a>
                );
              })}
            </div>
          ))}
        </nav>
        <div className="flex items-center justify-between gap-2 border-t border-slate-200 p-3">
          <span role="status" className="flex items-center gap-2 text-xs text-slate-600">
            {badges.offline ? (
              <>
                <span aria-hidden className="h-2 w-2 shrink-0 rounded-full bg-red-500" />
                <span className="font-medium text-red-700">Keine Verbindung zum Server</span>
              </>
            ) : (
              <>
                <span aria-hidden className="h-2 w-2 shrink-0 rounded-full bg-emerald-500" />
                Entsperrt
              </>
            )}
          </span>
          <Button variant="ghost" onClick={logout}>
            Abmelden
          </Button>
        </div>
      </aside>
      {/* Positioned, so that what a screen places absolutely (a text kept
          for screen readers alone) scrolls and is clipped with it: placed
          beyond the window's end, it made the whole window scroll away
          from the frame. */}
      <main ref={main} tabIndex={-1} className="relative min-w-0 flex-1 overflow-auto p-8 focus:outline-none">
        <Button
          id={menuButtonId}
          variant="secondary"
          aria-expanded={menuOpen}
          aria-controls={sidebarId}
          onClick={() => setMenuOpen((open) => !open)}
          className="mb-4 md:hidden"
        >
          {menuOpen ? <X aria-hidden className="h-4 w-4" /> : <Menu aria-hidden className="h-4 w-4" />}
          Menü
        </Button>
        {recovery && <RecoveryBanner />}
        {/* A screen's file not fetched yet: the screen's own loading text meanwhile. */}
        <Suspense fallback={<ScreenFileLoading />}>{screen}</Suspense>
      </main>
    </div>
  );
}

// The screen's loading text while its file comes; the badges' first lists wait for it.
function ScreenFileLoading() {
  useScreenFileLoading();
  return <LoadingText />;
}
