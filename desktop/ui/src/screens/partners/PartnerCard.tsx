// One partner as a card in a long list: its name, open requests and limit,
// its contact person (edited in place, with a colleague's change made
// meanwhile shown beside what is typed) and its fingerprint on request.
import { memo, useMemo, useState } from 'react';
import type { PartnerListRow, PartnerRequestLimitView } from '../../api/types';
import { ActionError, Button, ChangedNotice } from '../../components';
import { INPUT } from '../../components/Fields';
import { formatDate, formatRelative } from '../../lib/format';
import { escapeHtml } from '../../lib/html';
import { labelOf, ORG_TYPE_LABELS } from '../../lib/labels';
import { actionOn } from '../../lib/textParts';
import { limitText } from './partnerRules';
import { usePartnerContact, type ContactSaved } from './usePartners';

// The card's upper part (name, figures, links, limit) has nothing to click
// but links, so it is written as markup in one go instead of as some twenty
// elements React builds one by one: a thousand cards then build in a fraction
// of the time. Every text in it passes escapeHtml.
function partnerSummaryHtml(partner: PartnerListRow, limits: readonly PartnerRequestLimitView[]): string {
  const href = escapeHtml('#/partner/' + partner.id);
  const open = partner.open_request_count;
  const limit = limitText(partner, limits);
  const tile = (value: string, label: string, amber = false) =>
    `<div class="rounded-lg bg-slate-50 p-2"><div class="text-sm font-semibold ${amber ? 'text-amber-700' : 'text-slate-900'}">${escapeHtml(value)}</div>` +
    `<div class="text-xs text-slate-500">${label}</div></div>`;
  return (
    // The name has the card's whole width and wraps to two lines (also
    // inside a word without blanks); the rest shows on hover, and in full
    // while the link has the keyboard focus, so practices with like names can
    // be told apart. Type and date share the line below it.
    // The name heads its card, one level below the screen's title.
    `<h2><a href="${href}" title="${escapeHtml(partner.name)}" class="group flex items-start gap-2 hover:underline">` +
    // The building icon as a mask (index.css): a long list builds no SVG per card.
    '<span aria-hidden="true" class="icon-mask icon-building mt-0.5 h-5 w-5 shrink-0 text-slate-500"></span>' +
    `<span class="min-w-0 flex-1"><span class="line-clamp-2 break-words font-semibold text-slate-900 group-focus-visible:line-clamp-none">${escapeHtml(partner.name)}</span>` +
    `<span class="flex justify-between gap-2 text-xs"><span class="text-slate-500">${escapeHtml(labelOf(ORG_TYPE_LABELS, partner.org_type))}</span>` +
    `<span class="shrink-0 text-slate-400">seit ${escapeHtml(formatDate(partner.created_at))}</span></span></span></a></h2>` +
    '<div class="grid grid-cols-3 gap-2 text-center">' +
    tile(String(partner.shared_patient_count), 'Patienten') +
    tile(String(open), 'Offen', open > 0) +
    tile(partner.last_activity_at ? formatRelative(partner.last_activity_at) : '–', 'Aktivität') +
    '</div>' +
    `<a href="${href}" class="block text-sm font-medium text-blue-700 hover:underline">Gemeinsame Patienten ansehen</a>` +
    (limit
      ? `<p class="text-sm text-slate-600">Anfrage-Limit dieser Praxis: <span class="font-medium text-slate-900">${escapeHtml(limit)}</span></p>`
      : '')
  );
}

// Drawn again only when its own partner or the limits change, not with every
// render of a long list around it.
export const PartnerCard = memo(function PartnerCard({
  partner,
  limits,
  onSaved,
}: {
  partner: PartnerListRow;
  limits: readonly PartnerRequestLimitView[];
  onSaved: (id: string, saved: ContactSaved) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [showFingerprint, setShowFingerprint] = useState(false);
  const summary = useMemo(() => ({ __html: partnerSummaryHtml(partner, limits) }), [partner, limits]);
  return (
    // Cards below the window are laid out only when they come into view; a
    // long partner list then paints as fast as a short one.
    <article
      className="space-y-3 rounded-xl border border-slate-200 bg-white p-4 shadow-sm [contain-intrinsic-size:auto_320px] [content-visibility:auto]"
      aria-label={partner.name}
    >
      <div className="space-y-3" dangerouslySetInnerHTML={summary} />
      <div>
        <h3 className="text-xs font-semibold uppercase tracking-wide text-slate-500">Ansprechpartner</h3>
        {editing ? (
          <PartnerContactForm
            partner={partner}
            onCancel={() => setEditing(false)}
            onSaved={(saved) => {
              setEditing(false);
              onSaved(partner.id, saved);
            }}
            onCurrent={(current) => onSaved(partner.id, current)}
          />
        ) : (
          <div className="text-sm">
            <div className="text-slate-900">{partner.contact_name || '–'}</div>
            {partner.contact_info && <div className="text-slate-600">{partner.contact_info}</div>}
            <button
              type="button"
              aria-label={actionOn('Bearbeiten', partner.name)}
              className="text-xs font-medium text-blue-700 hover:underline"
              onClick={() => setEditing(true)}
            >
              Bearbeiten
            </button>
          </div>
        )}
      </div>
      <div>
        <button
          type="button"
          aria-expanded={showFingerprint}
          className="text-xs font-medium text-slate-600 hover:underline"
          onClick={() => setShowFingerprint((v) => !v)}
        >
          Fingerprint
        </button>
        {showFingerprint && <p className="mt-1 break-all font-mono text-xs text-slate-700">{partner.fingerprint}</p>}
      </div>
    </article>
  );
});

function PartnerContactForm({
  partner,
  onCancel,
  onSaved,
  onCurrent,
}: {
  partner: PartnerListRow;
  onCancel: () => void;
  onSaved: (saved: ContactSaved) => void;
  onCurrent: (current: ContactSaved) => void;
}) {
  const d = usePartnerContact(partner, onSaved, onCurrent);
  return (
    <div className="mt-1 space-y-2">
      {d.current && (
        <p className="text-sm text-slate-600" data-testid="contact-stored">
          Gespeichert: <span className="text-slate-900">{d.current.name || '–'}</span>
          {d.current.info && <> · {d.current.info}</>}
        </p>
      )}
      <input className={INPUT} aria-label="Ansprechpartner" placeholder="Ansprechpartner" value={d.form.name} onChange={(e) => d.set({ name: e.target.value })} />
      <input className={INPUT} aria-label="Telefon / E-Mail" placeholder="Telefon / E-Mail" value={d.form.info} onChange={(e) => d.set({ info: e.target.value })} />
      <ChangedNotice {...d.changed} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onCancel}>
          Abbrechen
        </Button>
        <Button disabled={!d.canSave} onClick={d.save}>
          Speichern
        </Button>
      </div>
      <ActionError message={d.error} />
    </div>
  );
}
