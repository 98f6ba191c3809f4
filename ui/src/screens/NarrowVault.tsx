// The vault in a narrow window: one column, a bottom tab bar, and the item
// pane or editor over the whole screen.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { BackIcon, GearIcon, GridIcon, HomeIcon, ListIcon, LockIcon, PlusIcon } from '../components/icons';
import { useLatest } from '../hooks';
import { ItemEditor } from '../vault/ItemEditor';
import { ItemPane } from '../vault/ItemPane';
import type { ItemType, ItemView } from '../vault/model';
import { useLock, useSettingsRecord, useVaultLists } from '../vault/useVault';
import type { LayoutProps } from '../vault/useVault';
import { SettingsPane, asSettings } from '../panes/Settings';
import type { Section } from '../panes/Settings';
import { Generator } from '../panes/Generator';
import { SecurityCentre } from '../panes/SecurityCentre';
import { Categories, FilesTab, Home, ItemsTab } from './NarrowTabs';
import type { Tool } from './NarrowTabs';

type Tab = 'home' | 'items' | 'categories' | 'settings';
type Screen =
  | { kind: 'none' }
  | { kind: 'item'; id: string }
  | { kind: 'editor'; id: string | null; folder?: string | null }
  | { kind: 'tool'; tool: Tool };

export function NarrowVault({ onLocked, openItem, onItemShown }: LayoutProps) {
  const [tab, setTab] = useState<Tab>('home');
  const [screen, setScreen] = useState<Screen>(openItem !== null ? { kind: 'item', id: openItem } : { kind: 'none' });
  const { items, folders, report, reload, patchItem, refreshItem } = useVaultLists({ wide: false });
  const [itemView, setItemView] = useState<ItemView | null>(null);
  const [search, setSearch] = useState('');
  const [typeFilter, setTypeFilter] = useState<ItemType | null>(null);
  const [folderFilter, setFolderFilter] = useState<string | null>(null);
  const [itemGeneration, setItemGeneration] = useState(0);
  const [settings, setSettings] = useSettingsRecord();
  const [section, setSection] = useState<Section>('security');

  useEffect(() => {
    void reload();
  }, [reload]);

  const shownId = screen.kind === 'item' ? screen.id : null;
  useEffect(() => onItemShown(shownId), [shownId, onItemShown]);
  const begin = useLatest();
  useEffect(() => {
    const latest = begin();
    setItemView(null);
    if (shownId === null) return;
    void invoke('item_get', { id: shownId }).then((r) => {
      if (latest() && r.ok) setItemView(r.value);
    });
  }, [shownId, itemGeneration, begin]);

  const open = (id: string) => {
    setScreen({ kind: 'item', id });
    void invoke('item_mark_used', { id }).then((r) => {
      if (r.ok) patchItem(r.value);
    });
  };

  const lock = useLock(onLocked);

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
          startFolder={screen.folder ?? null}
          onCancel={() => setScreen(editing !== null ? { kind: 'item', id: editing } : { kind: 'none' })}
          onSaved={(id) => {
            setScreen({ kind: 'item', id });
            setItemGeneration((g) => g + 1);
            void refreshItem(id);
          }}
        />
      </main>
    );
  }

  if (screen.kind === 'tool') {
    return (
      <main className="vault-view narrow full" aria-label="Vault">
        <button type="button" className="btn btn-ghost back" onClick={() => setScreen({ kind: 'none' })}>
          <BackIcon size={15} /> Back
        </button>
        {screen.tool === 'files' && <FilesTab />}
        {screen.tool === 'generator' && <Generator />}
        {screen.tool === 'security' && (
          <SecurityCentre
            onOpenItem={open}
            onSettings={(s) => {
              const next = asSettings(s);
              if (next) setSettings(next);
            }}
          />
        )}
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
                void refreshItem(itemView.id, true);
              }}
              onChanged={() => {
                void refreshItem(itemView.id);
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
        {tab === 'home' && (
          <Home
            items={items}
            report={report}
            onOpen={open}
            onAll={() => showItems({})}
            onTool={(tool) => setScreen({ kind: 'tool', tool })}
          />
        )}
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
          // Added from a folder's list, the item goes in that folder.
          onClick={() => setScreen({ kind: 'editor', id: null, folder: tab === 'items' ? folderFilter : null })}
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
