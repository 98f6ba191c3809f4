// The vault in a narrow window: one column, a bottom tab bar, and the item
// pane or editor over the whole screen.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useToast } from '../components/Toasts';
import { BackIcon, GearIcon, GridIcon, HomeIcon, ListIcon, LockIcon, PlusIcon, SearchIcon } from '../components/icons';
import { ItemEditor } from '../vault/ItemEditor';
import { ItemPane } from '../vault/ItemPane';
import { issueCount, loadLists } from '../vault/lists';
import type { SecurityReportSummary } from '../vault/lists';
import { ALL, filterItems, typeLabel, typesInPickerOrder } from '../vault/model';
import type { Folder, ItemSummary, ItemType, ItemView } from '../vault/model';
import { EmptyState, ItemRowView, TypeIcon } from '../vault/parts';
import { SettingsPane, asSettings } from '../panes/Settings';
import type { Section } from '../panes/Settings';
import type { SettingsRecord } from '../types';

type Tab = 'home' | 'items' | 'categories' | 'settings';
type Screen = { kind: 'none' } | { kind: 'item'; id: string } | { kind: 'editor'; id: string | null };

const NO_MATCHES =
  'Search covers names, tags and website addresses — not the contents of your secrets, which stay encrypted.';

export function NarrowVault({ onLocked }: { onLocked: () => void }) {
  const toast = useToast();
  const [tab, setTab] = useState<Tab>('home');
  const [screen, setScreen] = useState<Screen>({ kind: 'none' });
  const [items, setItems] = useState<ItemSummary[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [report, setReport] = useState<SecurityReportSummary | null>(null);
  const [itemView, setItemView] = useState<ItemView | null>(null);
  const [search, setSearch] = useState('');
  const [typeFilter, setTypeFilter] = useState<ItemType | null>(null);
  const [folderFilter, setFolderFilter] = useState<string | null>(null);
  const [itemGeneration, setItemGeneration] = useState(0);
  const [settings, setSettings] = useState<SettingsRecord | null>(null);
  const [section, setSection] = useState<Section>('security');

  const reload = useCallback(async () => {
    const r = await loadLists(false);
    if (!r.ok) {
      if (r.error.code !== 'locked') toast('danger', r.error.message);
      return;
    }
    setItems(r.lists.items);
    setFolders(r.lists.folders);
    void invoke('security_report').then((x) => {
      if (x.ok && x.value && typeof x.value === 'object') setReport(x.value);
    });
  }, [toast]);

  useEffect(() => {
    void reload();
    void invoke('settings_get').then((r) => {
      const s = r.ok ? asSettings(r.value) : null;
      if (s) setSettings(s);
    });
  }, [reload]);

  const shownId = screen.kind === 'item' ? screen.id : null;
  const asked = useRef(0);
  useEffect(() => {
    const n = ++asked.current;
    setItemView(null);
    if (shownId === null) return;
    void invoke('item_get', { id: shownId }).then((r) => {
      if (n === asked.current && r.ok) setItemView(r.value);
    });
  }, [shownId, itemGeneration]);

  const open = (id: string) => {
    setScreen({ kind: 'item', id });
    void invoke('item_mark_used', { id }).then((r) => {
      if (r.ok) void reload();
    });
  };

  const lock = async () => {
    const r = await invoke('vault_lock');
    if (r.ok) onLocked();
    else toast('danger', r.error.message);
  };

  const showItems = (filters: { type?: ItemType | null; folder?: string | null }) => {
    setTypeFilter(filters.type ?? null);
    setFolderFilter(filters.folder ?? null);
    setTab('items');
  };

  if (screen.kind === 'editor') {
    const editing = screen.id;
    return (
      <main className="vault-view narrow full" aria-label="Vault">
        <ItemEditor
          editId={editing}
          folders={folders}
          onCancel={() => setScreen(editing !== null ? { kind: 'item', id: editing } : { kind: 'none' })}
          onSaved={(id) => {
            setScreen({ kind: 'item', id });
            setItemGeneration((g) => g + 1);
            void reload();
          }}
        />
      </main>
    );
  }

  if (screen.kind === 'item') {
    return (
      <main className="vault-view narrow full" aria-label="Vault">
        {itemView && (
          <>
            <button type="button" className="btn btn-ghost back" onClick={() => setScreen({ kind: 'none' })}>
              <BackIcon size={15} /> Back
            </button>
            <ItemPane
              item={itemView}
              onOpenTag={() => undefined}
              onEdit={() => setScreen({ kind: 'editor', id: itemView.id })}
              onDeleted={() => {
                setScreen({ kind: 'none' });
                void reload();
              }}
              onChanged={() => {
                void reload();
                setItemGeneration((g) => g + 1);
              }}
            />
          </>
        )}
      </main>
    );
  }

  return (
    <main className="vault-view narrow" aria-label="Vault">
      <div className="narrow-body">
        {tab === 'home' && <Home items={items} report={report} onOpen={open} onAll={() => showItems({})} />}
        {tab === 'items' && (
          <ItemsTab
            items={items}
            folders={folders}
            search={search}
            onSearch={setSearch}
            typeFilter={typeFilter}
            folderFilter={folderFilter}
            onType={(t) => {
              setTypeFilter(t);
              setFolderFilter(null);
            }}
            onOpen={open}
          />
        )}
        {tab === 'categories' && (
          <Categories
            items={items}
            folders={folders}
            onFolder={(id) => showItems({ folder: id })}
            onType={(t) => showItems({ type: t })}
          />
        )}
        {tab === 'settings' && (
          <div className="narrow-section">
            <SettingsPane
              settings={settings}
              onSettings={setSettings}
              section={section}
              onSection={setSection}
              onVaultChanged={() => void reload()}
              onBackupMade={() => undefined}
            />
            <button type="button" className="btn btn-wide" onClick={() => void lock()}>
              <LockIcon size={15} /> Lock Vault
            </button>
          </div>
        )}
      </div>
      {tab !== 'settings' && (
        <button
          type="button"
          className="fab"
          aria-label="Add an item"
          onClick={() => setScreen({ kind: 'editor', id: null })}
        >
          <PlusIcon size={22} />
        </button>
      )}
      <nav className="tab-bar" aria-label="Sections">
        {(
          [
            ['home', 'Home', <HomeIcon key="i" />],
            ['items', 'Items', <ListIcon key="i" />],
            ['categories', 'Categories', <GridIcon key="i" />],
            ['settings', 'Settings', <GearIcon key="i" />],
          ] as const
        ).map(([id, label, icon]) => (
          <button
            key={id}
            type="button"
            className={tab === id ? 'tab-bar-tab current' : 'tab-bar-tab'}
            aria-current={tab === id ? 'page' : undefined}
            onClick={() => setTab(id)}
          >
            {icon}
            <span>{label}</span>
          </button>
        ))}
      </nav>
    </main>
  );
}

function Figure({ label, value, onClick }: { label: string; value: number | string; onClick?: () => void }) {
  const body = (
    <>
      <span className="figure-value tabular">{value}</span>
      <span className="figure-label secondary">{label}</span>
    </>
  );
  return onClick ? (
    <button type="button" className="figure" onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className="figure">{body}</div>
  );
}

function Home({
  items,
  report,
  onOpen,
  onAll,
}: {
  items: ItemSummary[];
  report: SecurityReportSummary | null;
  onOpen: (id: string) => void;
  onAll: () => void;
}) {
  const recent = useMemo(
    () =>
      items
        .filter((i) => i.lastUsedAt !== null)
        .sort((a, b) => (b.lastUsedAt ?? 0) - (a.lastUsedAt ?? 0))
        .slice(0, 4),
    [items],
  );
  const findings = issueCount(report);
  return (
    <div className="narrow-section">
      <h1>Dashboard</h1>
      <div className="figures">
        <Figure label="All Items" value={items.length} onClick={onAll} />
        <Figure label="Favorites" value={items.filter((i) => i.favorite).length} />
        <Figure label="Passwords" value={items.filter((i) => i.strengthBits !== null).length} />
        <Figure label="Secure Notes" value={items.filter((i) => i.itemType === 'secure_note').length} />
      </div>
      {report && !report.empty && (
        <div className="score-card">
          <Figure label="Security Score" value={report.score} />
          <p className="secondary">
            {findings === 0
              ? 'Nothing needs attention right now.'
              : findings === 1
                ? '1 finding to look at.'
                : `${findings} findings to look at.`}
          </p>
        </div>
      )}
      <div className="section-head">
        <h2>Recent</h2>
        <button type="button" className="btn btn-small btn-ghost" onClick={onAll}>
          View all
        </button>
      </div>
      {recent.length === 0 ? (
        items.length === 0 ? (
          <EmptyState title="Your vault is empty" text="Add your first item with the + button." />
        ) : (
          <EmptyState title="Nothing opened yet" text="Items you open will appear here." />
        )
      ) : (
        <ul className="plain-list">
          {recent.map((i) => (
            <li key={i.id}>
              <ItemRowView item={i} selected={false} onSelect={onOpen} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function ItemsTab({
  items,
  folders,
  search,
  onSearch,
  typeFilter,
  folderFilter,
  onType,
  onOpen,
}: {
  items: ItemSummary[];
  folders: Folder[];
  search: string;
  onSearch: (s: string) => void;
  typeFilter: ItemType | null;
  folderFilter: string | null;
  onType: (t: ItemType | null) => void;
  onOpen: (id: string) => void;
}) {
  const types = useMemo(() => typesInPickerOrder(items), [items]);
  const shown = useMemo(() => {
    let list = items;
    if (typeFilter !== null) list = list.filter((i) => i.itemType === typeFilter);
    if (folderFilter !== null) list = list.filter((i) => i.folder === folderFilter);
    return filterItems(list, ALL, search);
  }, [items, typeFilter, folderFilter, search]);
  const heading =
    folderFilter !== null
      ? (folders.find((f) => f.id === folderFilter)?.name ?? 'Folder')
      : typeFilter !== null
        ? typeLabel(typeFilter)
        : 'All Items';
  return (
    <div className="narrow-section">
      <h1>{heading}</h1>
      <div className="search">
        <SearchIcon size={15} />
        <input
          type="search"
          aria-label="Search vault"
          placeholder="Search vault…"
          value={search}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => onSearch(e.target.value)}
        />
      </div>
      <div className="chips" role="group" aria-label="Types">
        <button
          type="button"
          className={typeFilter === null && folderFilter === null ? 'chip on' : 'chip'}
          aria-pressed={typeFilter === null && folderFilter === null}
          onClick={() => onType(null)}
        >
          All
        </button>
        {types.map(({ type }) => (
          <button
            key={type}
            type="button"
            className={typeFilter === type ? 'chip on' : 'chip'}
            aria-pressed={typeFilter === type}
            onClick={() => onType(typeFilter === type ? null : type)}
          >
            {typeLabel(type)}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <EmptyState
          title={search !== '' ? 'No matches' : 'Nothing here yet'}
          text={search !== '' ? NO_MATCHES : 'Add your first item with the + button.'}
        />
      ) : (
        <ul className="plain-list">
          {shown.map((i) => (
            <li key={i.id}>
              <ItemRowView item={i} selected={false} onSelect={onOpen} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Categories({
  items,
  folders,
  onFolder,
  onType,
}: {
  items: ItemSummary[];
  folders: Folder[];
  onFolder: (id: string) => void;
  onType: (t: ItemType) => void;
}) {
  const types = useMemo(() => typesInPickerOrder(items), [items]);
  return (
    <div className="narrow-section">
      <h1>Categories</h1>
      <h2>Folders</h2>
      {folders.length === 0 ? (
        <p className="secondary">No folders yet. An item belongs to one folder; create them on the desktop app.</p>
      ) : (
        <ul className="plain-list">
          {folders.map((f) => (
            <li key={f.id}>
              <button type="button" className="nav-entry" onClick={() => onFolder(f.id)}>
                <span className="nav-label">{f.name}</span>
                <span className="nav-count tabular">{f.itemCount}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <h2>Types</h2>
      <ul className="plain-list">
        {types.map(({ type, count }) => (
          <li key={type}>
            <button type="button" className="nav-entry" onClick={() => onType(type)}>
              <span className="nav-icon">
                <TypeIcon type={type} />
              </span>
              <span className="nav-label">{typeLabel(type)}</span>
              <span className="nav-count tabular">{count}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
